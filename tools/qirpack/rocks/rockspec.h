// A rock's build description, read from its rockspec as Lua runs it (in the settings
// environment of settings/lua_settings.h: nothing outside the state is reachable), with
// the per-platform tables of Windows merged in: windows, then win32, then mingw32.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A C module: its sources and what the compiler and linker take for it, each as the
// rockspec gives it (paths relative to the source root, or absolute).
struct rock_c_module {
  std::string name;  // "socket.core"
  std::vector<std::string> sources;
  std::vector<std::string> defines;  // "NAME" or "NAME=VALUE"
  std::vector<std::string> incdirs;
  std::vector<std::string> libdirs;
  std::vector<std::string> libraries;  // "ws2_32", linked as -lws2_32
};

// A Lua module: its name and its file, relative to the source root.
struct rock_lua_module {
  std::string name;  // "socket.http"
  std::string file;  // "src/http.lua"
};

struct rockspec {
  std::string package;
  std::string version;                             // "3.1.0-1"
  std::string build_type;                          // "builtin" when none is given
  std::string source_dir;                          // source.dir: the folder of the unpacked source, if given
  std::vector<rock_c_module> c_modules;            // sorted by name
  std::vector<rock_lua_module> lua_modules;        // build.modules' and build.install.lua's, sorted by name
  std::vector<std::string> external_dependencies;  // the names of external_dependencies, sorted
};

// The platforms whose tables are merged in, in order.
inline const std::vector<std::string>& windows_platforms() {
  static const std::vector<std::string> names{"windows", "win32", "mingw32"};
  return names;
}

// Runs the rockspec text (named chunk_name in messages, "@lua-term-0.7-1.rockspec") and
// reads its package, version, source, external dependencies and build table. A
// rockspec whose supported_platforms leave Windows out is refused. The modules of a
// build type other than builtin (or its old name "module") are not read: the caller
// refuses the type. 0, or -1 with a message: the Lua error of a rockspec that fails to
// run (a syntax error, a call of what the environment does not hold, such as
// os.execute), or the field that is missing or of the wrong kind.
int read_rockspec(std::string_view text, const std::string& chunk_name, rockspec* out, std::string* err);

// The upstream part of a rock version: "3.1.0" for "3.1.0-1".
std::string rock_upstream_version(std::string_view version);
