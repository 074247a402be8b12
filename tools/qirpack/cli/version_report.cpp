/*
 * Builds the text of a version query: qirpack's own version, then the launcher's version and the
 * Lua version it carries. Both are read from the launcher named by --launcher, or from the one at
 * the default place.
 */
#include "tools/qirpack/cli/version_report.h"

#include <cstdint>
#include <filesystem>
#include <vector>

#include "qir_version.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/tool_layout.h"
#include "tools/qirpack/image/launcher_version.h"

namespace fs = std::filesystem;

std::string version_report(const std::string& launcher) {
  std::string out = std::string("qirpack ") + QIR_VERSION + "\n";
  fs::path path = launcher.empty() ? default_launcher() : path_from_utf8(launcher);
  std::vector<uint8_t> bytes;
  std::string err;
  // Only a missing default launcher counts as not found; a named launcher that cannot be read is
  // reported as unreadable.
  if (launcher.empty() && kind_of_path(path) == path_missing) {
    out += std::string("launcher: none found (") + default_launcher_places + ": " + path_utf8(path) + ")\n";
  } else if (read_whole_file(path, &bytes, &err) != 0) {
    out += "launcher: unreadable (" + err + ")\n";
  } else {
    // An empty result from either reader means the mark is absent, and that is worded in the
    // output rather than treated as an error.
    std::string version = read_launcher_version(bytes), lua = read_carried_lua_version(bytes);
    out += "launcher: " + (version.empty() ? "unknown version" : version) + " (" + path_utf8(path) +
           (version.empty() ? ": no version mark)\n" : ")\n");
    out += "lua: " + (lua.empty() ? "none (the launcher carries no Lua library)" : lua + " (the launcher's host)") +
           "\n";
    return out;
  }
  // Both failure branches end with this Lua line, since without launcher bytes there is nothing to
  // read it from.
  return out + "lua: unknown (no launcher)\n";
}
