#include "formats/archive_argument.h"

#include <cstring>

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when text ends in suffix (lower case), compared without regard to ASCII case.
bool ends_with_nocase(const char* text, size_t len, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (len < n) return false;
  for (size_t i = 0; i < n; i++)
    if (fold(text[len - n + i]) != suffix[i]) return false;
  return true;
}

}  // namespace

bool runs_qir_archive(const char* launcher_path, const char* arg1) {
  if (launcher_path == nullptr || arg1 == nullptr) return false;
  size_t len = std::strlen(launcher_path);
  if (!ends_with_nocase(launcher_path, len, "qirl.exe")) return false;
  if (len > 8 && launcher_path[len - 9] != '\\') return false;
  return ends_with_nocase(arg1, std::strlen(arg1), ".qir");
}
