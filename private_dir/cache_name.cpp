// Cache-mode rules that need no platform: which trailer names may name a directory.
#include "private_dir/cache_name.h"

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
