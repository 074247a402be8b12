// Cache-mode rules that need no platform: which file is keyed,
// which trailer names may name a directory, and the digest's hexadecimal form.
#include "private_dir/cache_name.h"

#include <cstring>

#ifdef _WIN32
#include <string.h>  // _stricmp
static int name_compare(const char* a, const char* b) { return _stricmp(a, b); }
#else
#include <strings.h>  // strcasecmp: ASCII letters only in the C locale, like _stricmp
static int name_compare(const char* a, const char* b) { return strcasecmp(a, b); }
#endif

bool cache_name_is_safe(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  bool only_dots = true;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++) {
    // Separators and the drive colon would put the directory elsewhere.
    if (*p == '\\' || *p == '/' || *p == ':' || *p < 0x20 || *p == 0x7f) return false;
    if (*p != '.') only_dots = false;
  }
  // "." and ".." name existing directories, and Windows drops trailing dots anyway.
  return !only_dots;
}

// True when text ends in suffix, compared without regard to ASCII letter case.
static bool ends_with_nocase(const char* text, size_t len, const char* suffix) {
  size_t n = strlen(suffix);
  return len >= n && name_compare(text + len - n, suffix) == 0;
}

bool keyed_by_archive(const char* launcher_path, const char* arg1) {
  if (launcher_path == nullptr || arg1 == nullptr) return false;
  size_t len = strlen(launcher_path);
  if (!ends_with_nocase(launcher_path, len, "qirl.exe")) return false;
  // Only a backslash separates: "x/qirl.exe" and "myqirl.exe" are other launchers.
  if (len > 8 && launcher_path[len - 9] != '\\') return false;
  return ends_with_nocase(arg1, strlen(arg1), ".qir");
}

void digest_hex(const uint8_t digest[20], char out[41]) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 20; i++) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[40] = '\0';
}
