/*
 * Finds the folder of shipped native modules beside the running tool. The build-tree fallback
 * applies only when the running program is the very file the build configured, so any other
 * program built from these sources gets an empty path.
 */
#include "tools/qirpack/modules/shipped_modules.h"

#include <system_error>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/tool_layout.h"

namespace fs = std::filesystem;

fs::path shipped_modules_dir() {
  fs::path found = find_with_tool("lua/5.4", true);
  if (!found.empty()) return found;
#if defined(QIRPACK_BUILD_PROGRAM) && defined(QIRPACK_BUILD_MODULES_DIR)
  // The build tree's own qirpack, and no other program built from these sources.
  std::error_code ec;
  fs::path self = own_program_path();
  fs::path built = path_from_utf8(QIRPACK_BUILD_MODULES_DIR);
  // equivalent compares the files themselves, so different spellings of the same path match; an
  // error through ec counts as no match.
  if (!self.empty() && fs::equivalent(self, path_from_utf8(QIRPACK_BUILD_PROGRAM), ec) && fs::is_directory(built, ec))
    return built;
#endif
  return fs::path();
}
