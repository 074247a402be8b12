#include "update_folder/update_folder.h"

#include <cstdlib>
#include <cstring>

#include "update_folder/update_names.h"
#include "win/dir_listing.h"
#include "win/file_kind.h"
#include "win/path_join.h"

namespace {

// Removes path when it can be opened without sharing (nobody holds it) and the system
// lets it go (no process runs from it: a mapped image refuses). A copy of a read-only
// program is read-only too: the attribute goes first, and comes back if it stays.
void remove_if_unused(const char* path, DWORD attributes) {
  owned_handle file(CreateFileA(path, DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return;
  FILE_BASIC_INFO basic{};
  bool read_only = attributes & FILE_ATTRIBUTE_READONLY;
  if (read_only) {
    basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (!basic.FileAttributes) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
  }
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof disposition) || !read_only)
    return;
  basic.FileAttributes = attributes;
  SetFileInformationByHandle(file.get(), FileBasicInfo, &basic, sizeof basic);
}

// The copies in folder: the latest old copy's name (empty when there is none), and
// whether a new copy is there.
struct copies_seen {
  char latest_old[copy_name_size] = "";
  bool has_new = false;
};

copies_seen look_at_copies(const char* folder) {
  copies_seen seen;
  dir_listing listing;
  open_dir_listing(&listing, folder);
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) {
    if (!is_real_file(entry->dwFileAttributes)) continue;
    copy_kind kind = copy_kind_of(entry->cFileName);
    if (kind == copy_kind::new_copy) seen.has_new = true;
    if (kind == copy_kind::old_copy && std::strcmp(entry->cFileName, seen.latest_old) > 0)
      std::memcpy(seen.latest_old, entry->cFileName, copy_name_size);
  }
  return seen;
}

// An update renames the program aside and moves the new copy in right after: a name
// that is free while a new copy is still there was left so by an update that ended
// between the two. Its old copy goes back.
void restore_broken_off_update(const char* folder, const char* program) {
  if (GetFileAttributesA(program) != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND) return;
  copies_seen seen = look_at_copies(folder);
  if (!seen.has_new || !seen.latest_old[0]) return;
  char* old_copy = path_join(folder, seen.latest_old);
  if (old_copy) MoveFileExA(old_copy, program, MOVEFILE_WRITE_THROUGH);
  std::free(old_copy);
}

}  // namespace

int make_update_folder(const char* folder, DWORD* error) {
  if (CreateDirectoryA(folder, nullptr)) {
    SetFileAttributesA(folder, FILE_ATTRIBUTE_HIDDEN);
    return 0;
  }
  *error = GetLastError();
  if (*error != ERROR_ALREADY_EXISTS) return -1;
  if (is_real_directory_at(folder)) return 0;
  *error = ERROR_DIRECTORY;
  return -1;
}

owned_handle lock_update_folder(const char* folder, DWORD* error) {
  char* path = path_join(folder, update_lock_name);
  if (!path) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return owned_handle();
  }
  owned_handle lock(CreateFileA(path, GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (!lock) *error = GetLastError();
  std::free(path);
  return lock;
}

void remove_unused_copies(const char* folder) {
  dir_listing listing;
  open_dir_listing(&listing, folder);
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) {
    if (!is_real_file(entry->dwFileAttributes) || copy_kind_of(entry->cFileName) == copy_kind::none) continue;
    char* path = path_join(folder, entry->cFileName);
    if (path) remove_if_unused(path, entry->dwFileAttributes);
    std::free(path);
  }
}

void tidy_update_folder(const char* program) {
  char* folder = update_folder_of(program);
  if (!folder) return;
  if (is_real_directory_at(folder)) {
    DWORD error = 0;
    owned_handle lock = lock_update_folder(folder, &error);
    if (lock) {
      restore_broken_off_update(folder, program);
      remove_unused_copies(folder);
      lock.reset();
      RemoveDirectoryA(folder);  // only once it is empty
    }
  }
  std::free(folder);
}
