// Removing the private directory after a run in clean mode: silent and best effort.
#include "private_dir/cleanup.h"

#include "private_dir/cache_mode.h"
#include "private_dir/dir_name.h"
#include "private_dir/dir_security.h"
#include "private_dir/reclaim.h"
#include "private_dir/run_record.h"
#include "trace/trace.h"
#include "win/dir_listing.h"
#include "win/file_kind.h"
#include "win/path_join.h"

#include <windows.h>

#include <direct.h>
#include <io.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int unlink_attempts = 11;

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

// Removes what the directory at path holds. 0; -1 when it cannot be listed, or without
// memory, and the directory is to stay. Its listing is closed when it returns, before
// the directory's own removal.
int remove_entries(const char* path) {
  char* pattern = path_join(path, "*");
  if (!pattern) return -1;
  dir_listing listing;
  int opened = open_listing(&listing, pattern);
  std::free(pattern);
  if (opened != 0) return -1;
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) {
    char* entry_path = path_join(path, entry->cFileName);
    if (!entry_path) return -1;
    DWORD attributes = entry->dwFileAttributes;
    if (is_link(attributes)) {
      // A junction or symbolic link: removing what it points to would delete files
      // outside the private directory. Remove the link itself, or leave it.
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        _rmdir(entry_path);
      else
        _unlink(entry_path);
    } else if (is_real_directory(attributes)) {
      remove_tree(entry_path);
    } else {
      remove_file(entry_path, entry->cFileName);
    }
    std::free(entry_path);
  }
  return 0;
}

}  // namespace

void cleanup_private_dir(const char* path) {
  release_private_dirs();  // held without delete sharing: let go before any removal
  if (!path || !*path) return;
  // A directory made for this process alone goes whatever the flag: it was never meant
  // for reuse. An installed runtime stays whatever the flag, though it lies in a
  // folder named "qir-runtime".
  if (this_run().installed || (!this_run().per_process && !clean_mode_removes(path))) {
    trace("cleanup %s: kept", path);
    return;
  }
  remove_tree(path);
  if (this_run().marked) drop_removal_mark(path);
  if (trace_on())
    trace("cleanup %s: %s", path, GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES ? "removed" : "not all removed");
}

void remove_tree(const char* path) {
  if (!path || !*path) return;
  if (remove_entries(path) == 0) _rmdir(path);
}
