// Removing the private directory after a run in clean mode: silent and best effort.
#include "private_dir/private_dir.h"

#include "private_dir/dir_security.h"

#include <windows.h>

#include <direct.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int unlink_attempts = 11;
constexpr unsigned reparse_point = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT

// A file the launcher itself has loaded cannot be removed while it is mapped: let go of
// the module between attempts.
void remove_file(const char* path, const char* bare_name) {
  HMODULE module = GetModuleHandleA(bare_name);
  for (int attempt = 1; attempt <= unlink_attempts; attempt++) {
    if (_unlink(path) == 0) return;
    if (attempt < unlink_attempts && module) FreeLibrary(module);
  }
}

// Whether the clean-mode rule removes path: the flag is on and path lies directly in a
// directory whose name begins with "qir-".
bool clean_mode_removes(const char* path) {
  const char* parent = dir_name(path);
  if (!parent) return false;
  const char* last = std::strrchr(parent, '\\');
  last = last ? last + 1 : parent;
  return clean_mode_enabled() && std::strncmp(last, "qir-", 4) == 0;
}

}  // namespace

void cleanup_private_dir(const char* path) {
  release_private_dirs();  // held without delete sharing: let go before any removal
  if (!path || !*path) return;
  // A directory taken because of a refusal goes whatever the flag: it was never meant
  // for reuse.
  if (!this_run().refusal_fallback && !clean_mode_removes(path)) return;
  remove_tree(path);
  if (this_run().marked) drop_removal_mark(path);
}

void remove_tree(const char* path) {
  if (!path || !*path) return;
  size_t len = std::strlen(path);

  char* pattern = static_cast<char*>(std::malloc(len + sizeof "\\*.*"));
  if (!pattern) return;
  std::snprintf(pattern, len + sizeof "\\*.*", "%s\\*.*", path);
  struct __finddata64_t entry;
  intptr_t listing = _findfirst64(pattern, &entry);
  std::free(pattern);
  if (listing == -1) return;

  size_t entry_size = len + 1 + sizeof entry.name;
  char* entry_path = static_cast<char*>(std::malloc(entry_size));
  if (!entry_path) {
    _findclose(listing);
    return;
  }
  do {
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
    std::snprintf(entry_path, entry_size, "%s\\%s", path, entry.name);
    if (entry.attrib & reparse_point) {
      // A junction or symbolic link: removing what it points to would delete files
      // outside the private directory. Remove the link itself, or leave it.
      if (entry.attrib & _A_SUBDIR)
        _rmdir(entry_path);
      else
        _unlink(entry_path);
    } else if (entry.attrib & _A_SUBDIR) {
      remove_tree(entry_path);
    } else {
      remove_file(entry_path, entry.name);
    }
  } while (_findnext64(listing, &entry) == 0);
  _findclose(listing);
  std::free(entry_path);
  _rmdir(path);
}
