#include "tools/qirpack/modules/shipped_modules.h"

#include <system_error>

#include "tools/qirpack/files/file_io.h"

namespace fs = std::filesystem;

fs::path shipped_modules_dir() {
  fs::path self = own_program_path();
  if (self.empty()) return fs::path();
  std::error_code ec;
  fs::path installed = self.parent_path().parent_path() / "share" / "qir" / "lua" / "5.4";
  if (fs::is_directory(installed, ec)) return installed;
#if defined(QIRPACK_BUILD_PROGRAM) && defined(QIRPACK_BUILD_MODULES_DIR)
  // The build tree's own qirpack, and no other program built from these sources.
  fs::path built = fs::path(QIRPACK_BUILD_MODULES_DIR);
  if (fs::equivalent(self, fs::path(QIRPACK_BUILD_PROGRAM), ec) && fs::is_directory(built, ec)) return built;
#endif
  return fs::path();
}
