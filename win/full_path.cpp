#include "win/full_path.h"

#include <windows.h>

#include <cstdlib>

char* full_path_narrow(const char* path) {
  DWORD need = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (need == 0) return nullptr;
  char* full = static_cast<char*>(std::malloc(need));
  if (!full) return nullptr;
  // The current directory may change between the two calls: a second size that no
  // longer fits counts as a failure.
  DWORD got = GetFullPathNameA(path, need, full, nullptr);
  if (got == 0 || got >= need) {
    std::free(full);
    return nullptr;
  }
  return full;
}
