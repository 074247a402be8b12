// Reclaiming what killed runs left behind: the per-process directory that a run would
// have removed at its end, and the copies of files whose writing was cut off. Only inside
// the user's own base directory, only entries this user owns, only when the process
// named in the entry no longer runs, and never through a link.
#include "private_dir/dir_security.h"
#include "private_dir/leftover_name.h"
#include "private_dir/private_dir.h"
#include "private_dir/prune.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD not_a_plain_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// File times are coarser than process times on some file systems: a process created
// this long after an entry was last written is still taken for its maker.
constexpr ULONGLONG time_slack = 2ull * 10000000;  // 2 s in 100 ns units

ULONGLONG ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// Whether the process with this id may still be the one that wrote the entry at
// written_at. A process created after that is another that got the same id, and a
// process that cannot be opened for another reason than its absence counts as running.
bool maker_runs(unsigned long pid, const FILETIME& written_at) {
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  FILETIME created, exited, kernel, user;
  if (runs && GetProcessTimes(process, &created, &exited, &kernel, &user) &&
      ticks(created) > ticks(written_at) + time_slack)
    runs = false;
  CloseHandle(process);
  return runs;
}

// "dir\name" in a new string, or nullptr.
char* join(const char* dir, const char* name, size_t name_length) {
  size_t dir_length = std::strlen(dir);
  char* path = static_cast<char*>(std::malloc(dir_length + 1 + name_length + 1));
  if (!path) return nullptr;
  std::memcpy(path, dir, dir_length);
  path[dir_length] = '\\';
  std::memcpy(path + dir_length + 1, name, name_length);
  path[dir_length + 1 + name_length] = '\0';
  return path;
}

bool is_real_directory(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & not_a_plain_file) == FILE_ATTRIBUTE_DIRECTORY;
}

// One marked directory whose run has ended: the directory goes first and its mark only
// once it is gone, so that a directory that resists (a file still held open) is tried
// again by a later run.
void reclaim_marked_dir(const char* base_dir, const WIN32_FIND_DATAA& entry, size_t dir_length) {
  char* mark = join(base_dir, entry.cFileName, std::strlen(entry.cFileName));
  char* dir = join(base_dir, entry.cFileName, dir_length);
  if (mark && dir && owned_by_process_user(mark)) {
    if (is_real_directory(dir) && owned_by_process_user(dir)) remove_tree(dir);
    if (GetFileAttributesA(dir) == INVALID_FILE_ATTRIBUTES) DeleteFileA(mark);
  }
  std::free(mark);
  std::free(dir);
}

// Calls visit with each entry of dir whose name matches pattern, "." and ".." aside.
template <typename Visit>
void for_each_entry(const char* dir, const char* pattern, Visit visit) {
  char* wildcard = join(dir, pattern, std::strlen(pattern));
  if (!wildcard) return;
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileExA(wildcard, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
  std::free(wildcard);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    const char* name = entry.cFileName;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) visit(entry);
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
}

bool is_plain_file(const WIN32_FIND_DATAA& entry) { return !(entry.dwFileAttributes & not_a_plain_file); }

// The base's one listing in a run: the marks are acted on here, its real directories
// are noted for the pruning after the run.
void reclaim_marked_dirs(const char* base_dir) {
  for_each_entry(base_dir, "*", [&](const WIN32_FIND_DATAA& entry) {
    if ((entry.dwFileAttributes & not_a_plain_file) == FILE_ATTRIBUTE_DIRECTORY) {
      prune_note_base_entry(entry.cFileName, entry.ftLastWriteTime);
      return;
    }
    unsigned long pid = 0;
    size_t dir_length = 0;
    if (is_plain_file(entry) && parse_clean_mark(entry.cFileName, &pid, &dir_length) &&
        !maker_runs(pid, entry.ftLastWriteTime))
      reclaim_marked_dir(base_dir, entry, dir_length);
  });
}

void reclaim_part_files(const char* dir) {
  for_each_entry(dir, "*.part", [&](const WIN32_FIND_DATAA& entry) {
    unsigned long pid = 0;
    if (!is_plain_file(entry) || !parse_part_file(entry.cFileName, &pid) || maker_runs(pid, entry.ftLastWriteTime))
      return;
    char* path = join(dir, entry.cFileName, std::strlen(entry.cFileName));
    if (path && owned_by_process_user(path)) DeleteFileA(path);
    std::free(path);
  });
}

}  // namespace

void mark_for_removal(const char* dir) {
  size_t size = std::strlen(dir) + sizeof clean_mark_suffix;
  char* mark = static_cast<char*>(std::malloc(size));
  if (!mark) return;
  std::snprintf(mark, size, "%s%s", dir, clean_mark_suffix);
  // An old mark of the same name is written anew: its time then names this run.
  HANDLE file = CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  std::free(mark);
}

void drop_removal_mark(const char* dir) {
  if (GetFileAttributesA(dir) != INVALID_FILE_ATTRIBUTES) return;  // still there: a later run tries again
  size_t size = std::strlen(dir) + sizeof clean_mark_suffix;
  char* mark = static_cast<char*>(std::malloc(size));
  if (!mark) return;
  std::snprintf(mark, size, "%s%s", dir, clean_mark_suffix);
  DeleteFileA(mark);
  std::free(mark);
}

void reclaim_leftovers(const char* base_dir, const char* cache_dir) {
  if (!is_real_directory(base_dir)) return;
  reclaim_marked_dirs(base_dir);
  if (cache_dir && is_real_directory(cache_dir)) reclaim_part_files(cache_dir);
}

void reclaim_after_cold_start(const char* cache_dir) {
  if (const char* base = this_run().reclaim_base) reclaim_leftovers(base, cache_dir);
}
