// Reclaiming what killed runs left behind: the per-process directory that a run would
// have removed at its end, and the copies of files whose writing was cut off. Only inside
// the user's own base directory, only entries this user owns, only when the process
// named in the entry no longer runs, and never through a link.
#include "private_dir/reclaim.h"

#include "private_dir/cleanup.h"
#include "private_dir/dir_security.h"
#include "private_dir/leftover_name.h"
#include "private_dir/prune.h"
#include "private_dir/run_record.h"
#include "trace/trace.h"
#include "win/dir_listing.h"
#include "win/file_kind.h"
#include "win/file_time.h"
#include "win/handle.h"
#include "win/path_join.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// File times are coarser than process times on some file systems: a process created
// this long after an entry was last written is still taken for its maker.
constexpr uint64_t time_slack = 2 * ticks_per_second;

// Whether the process with this id may still be the one that wrote the entry at
// written_at. A process created after that is another that got the same id, and a
// process that cannot be opened for another reason than its absence counts as running.
bool maker_runs(unsigned long pid, const FILETIME& written_at) {
  owned_handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  bool runs = WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  FILETIME created, exited, kernel, user;
  if (runs && GetProcessTimes(process.get(), &created, &exited, &kernel, &user) &&
      ticks_of(created) > ticks_of(written_at) + time_slack)
    runs = false;
  return runs;
}

// One marked directory whose run has ended: the directory goes first and its mark only
// once it is gone, so that a directory that resists (a file still held open) is tried
// again by a later run.
void reclaim_marked_dir(const char* base_dir, const WIN32_FIND_DATAA& entry, size_t dir_length) {
  char* mark = path_join(base_dir, entry.cFileName);
  char* dir = path_join(base_dir, std::string_view(entry.cFileName, dir_length));
  if (mark && dir && owned_by_process_user(mark)) {
    if (is_real_directory_at(dir) && owned_by_process_user(dir)) remove_tree(dir);
    bool gone = GetFileAttributesA(dir) == INVALID_FILE_ATTRIBUTES;
    if (gone) DeleteFileA(mark);
    trace("reclaim %s: its run has ended, %s", dir, gone ? "removed" : "not all removed, tried again later");
  } else if (mark && dir) {
    trace("reclaim %s: its mark is not this user's, kept", dir);
  }
  std::free(mark);
  std::free(dir);
}

// Calls visit with each entry of dir whose name matches wildcard, "." and ".." aside.
template <typename Visit>
void for_each_entry(const char* dir, const char* wildcard, Visit visit) {
  char* pattern = path_join(dir, wildcard);
  if (!pattern) return;
  dir_listing listing;
  open_listing(&listing, pattern);
  std::free(pattern);
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) visit(*entry);
}

// The base's one listing in a run: the marks are acted on here, its real directories
// are noted for the pruning after the run.
void reclaim_marked_dirs(const char* base_dir) {
  for_each_entry(base_dir, "*", [&](const WIN32_FIND_DATAA& entry) {
    if (is_real_directory(entry.dwFileAttributes)) {
      prune_note_base_entry(entry.cFileName, ticks_of(entry.ftLastWriteTime));
      return;
    }
    unsigned long pid = 0;
    size_t dir_length = 0;
    if (!is_real_file(entry.dwFileAttributes) || !parse_clean_mark(entry.cFileName, &pid, &dir_length)) return;
    if (maker_runs(pid, entry.ftLastWriteTime))
      trace("reclaim %s: process %lu still runs, kept", entry.cFileName, pid);
    else
      reclaim_marked_dir(base_dir, entry, dir_length);
  });
}

void reclaim_part_files(const char* dir) {
  for_each_entry(dir, "*.part", [&](const WIN32_FIND_DATAA& entry) {
    unsigned long pid = 0;
    if (!is_real_file(entry.dwFileAttributes) || !parse_part_file(entry.cFileName, &pid)) return;
    if (maker_runs(pid, entry.ftLastWriteTime)) {
      trace("reclaim %s: process %lu still writes it, kept", entry.cFileName, pid);
      return;
    }
    char* path = path_join(dir, entry.cFileName);
    bool ours = path && owned_by_process_user(path);
    if (ours) DeleteFileA(path);
    trace("reclaim %s: its writer has ended, %s", entry.cFileName, ours ? "removed" : "not this user's, kept");
    std::free(path);
  });
}

}  // namespace

void mark_for_removal(const char* dir) {
  char* mark = text_concat(dir, clean_mark_suffix);
  if (!mark) return;
  // An old mark of the same name is written anew: its time then names this run.
  owned_handle file(CreateFileA(mark, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::free(mark);
}

void drop_removal_mark(const char* dir) {
  if (GetFileAttributesA(dir) != INVALID_FILE_ATTRIBUTES) return;  // still there: a later run tries again
  char* mark = text_concat(dir, clean_mark_suffix);
  if (!mark) return;
  DeleteFileA(mark);
  std::free(mark);
}

void reclaim_leftovers(const char* base_dir, const char* cache_dir) {
  if (!is_real_directory_at(base_dir)) return;
  reclaim_marked_dirs(base_dir);
  if (cache_dir && is_real_directory_at(cache_dir)) reclaim_part_files(cache_dir);
}

void reclaim_after_cold_start(const char* cache_dir) {
  if (const char* base = this_run().reclaim_base) reclaim_leftovers(base, cache_dir);
}
