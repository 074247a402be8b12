#include "win/module_path.h"

#include <windows.h>

#include <cstdlib>

namespace {

// Room for the longest path and its terminator.
constexpr DWORD longest_path_room = 32768;

// Calls get (GetModuleFileNameA or W) with a buffer that grows from MAX_PATH until the
// whole path and its terminator fit.
template <typename Char, typename Get>
Char* module_path(Get get) {
  for (DWORD size = MAX_PATH;; size = size * 2 < longest_path_room ? size * 2 : longest_path_room) {
    Char* path = static_cast<Char*>(std::malloc(size * sizeof(Char)));
    if (!path) return nullptr;
    DWORD n = get(nullptr, path, size);
    if (n > 0 && n < size) return path;  // a path cut short fills the whole buffer
    std::free(path);
    if (n == 0 || size == longest_path_room) return nullptr;
  }
}

}  // namespace

wchar_t* module_path_wide() { return module_path<wchar_t>(GetModuleFileNameW); }

char* module_path_narrow() { return module_path<char>(GetModuleFileNameA); }
