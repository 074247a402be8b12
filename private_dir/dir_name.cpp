// The directory part of a backslash-separated path, into one static buffer.
#include "private_dir/dir_name.h"

#include <cstdlib>
#include <cstring>

// Room for the longest path the platform handles and its terminator.
static char dir_name_buffer[32767];

// A path of a single component (no backslash after its first character, once its
// trailing backslashes are passed over: "app", "\app", "\", "\\") gives ".", like a
// bare file name; its one caller only needs a last component that is not "qir-...".
// A null or empty path gives a constant ".", so that the buffer keeps what it holds.
const char* dir_name(const char* path) {
  if (path == nullptr || path[0] == '\0') return ".";

  // Scan back over trailing backslashes, the last component and the run before it;
  // index 0 is never passed, so the first character always stays.
  size_t i = strlen(path) - 1;
  while (i > 0 && path[i] == '\\') i--;
  while (i > 0 && path[i] != '\\') i--;
  if (i == 0) return strcpy(dir_name_buffer, ".");
  while (i > 0 && path[i] == '\\') i--;

  size_t n = i + 1;
  if (n > sizeof dir_name_buffer - 1) return nullptr;
  memcpy(dir_name_buffer, path, n);
  dir_name_buffer[n] = '\0';
  return dir_name_buffer;
}
