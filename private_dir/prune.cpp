// Pruning the user's caches. Everything here runs only in a start that wrote files,
// except one status query (and, once a day, one time update) on a warm start.
//
// Nothing in use is touched: a running launcher holds its directory open without
// delete sharing, so the rename to a tombstone fails; a running interpreter or library
// keeps its file from being opened for writing, which the scan before the rename
// notices. A directory is removed only under its tombstone's name, so a launcher that
// starts at the same moment finds the cache whole or not at all.
#include "private_dir/prune.h"

#include "environment/env_store.h"
#include "private_dir/cache_record.h"
#include "private_dir/dir_security.h"
#include "private_dir/private_dir.h"
#include "private_file/private_file.h"

#include <windows.h>

#include <io.h>
#include <process.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Names in storage of their own, each with a number.
struct name_list {
  char** names = nullptr;
  uint64_t* values = nullptr;
  size_t count = 0, room = 0;
};

void add(name_list* list, const char* name, uint64_t value) {
  if (list->count == list->room) {
    size_t room = list->room ? 2 * list->room : 16;
    char** names = static_cast<char**>(std::realloc(list->names, room * sizeof *names));
    if (!names) return;
    list->names = names;
    uint64_t* values = static_cast<uint64_t*>(std::realloc(list->values, room * sizeof *values));
    if (!values) return;
    list->values = values;
    list->room = room;
  }
  if (char* copy = strdup(name)) {
    list->names[list->count] = copy;
    list->values[list->count++] = value;
  }
}

struct pruning_run {
  char* keyed = nullptr;    // the keyed file as cache mode opened it
  char* program = nullptr;  // its absolute path, on a cold start
  char* base = nullptr;     // the base directory, trusted or refused
  char* cache = nullptr;    // this run's cache directory, or nullptr
  char* own = nullptr;      // this run's directory beside a refused base
  bool refused = false;
  bool cold = false;
  // The base's directories as its one listing in this run found them (reclaim.cpp),
  // with their last-write times then.
  name_list entries;
};
pruning_run run;

constexpr DWORD kind_bits = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory beside the base written this recently may be between its creation and
// its maker's hold.
constexpr uint64_t setup_window = 60ull * 10000000;
// Nesting deeper than this is not what a launcher writes: such a tree is left alone.
constexpr int deepest = 32;
// Tombstone names tried when earlier ones are taken by leftovers.
constexpr unsigned tombstone_attempts = 16;

uint64_t ticks(const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

uint64_t now_ticks() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return ticks(t);
}

char* copy_of(const char* s) { return s ? strdup(s) : nullptr; }

// a (its first a_length bytes), then b, in a new string.
char* concat(const char* a, size_t a_length, const char* b) {
  size_t b_length = std::strlen(b);
  char* s = static_cast<char*>(std::malloc(a_length + b_length + 1));
  if (!s) return nullptr;
  std::memcpy(s, a, a_length);
  std::memcpy(s + a_length, b, b_length + 1);
  return s;
}

char* join(const char* dir, const char* name) {
  size_t n = std::strlen(dir);
  char* with_separator = concat(dir, n, "\\");
  if (!with_separator) return nullptr;
  char* path = concat(with_separator, n + 1, name);
  std::free(with_separator);
  return path;
}

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

// The path made absolute, with long names: the form in which one file has one name
// (apart from letter case) however it was started.
char* absolute_path(const char* path) {
  DWORD need = GetFullPathNameA(path, 0, nullptr, nullptr);
  if (need == 0) return nullptr;
  char* full = static_cast<char*>(std::malloc(need));
  if (!full) return nullptr;
  DWORD got = GetFullPathNameA(path, need, full, nullptr);
  if (got == 0 || got >= need) {
    std::free(full);
    return nullptr;
  }
  // A short alias the system made ends in a numbered tail after '~': a path without
  // one is long already. The lookup costs a directory search per component, about a
  // millisecond of a cold start under Wine.
  if (!std::strchr(full, '~')) return full;
  DWORD long_need = GetLongPathNameA(full, nullptr, 0);
  if (long_need != 0) {
    char* long_path = static_cast<char*>(std::malloc(long_need));
    if (long_path) {
      DWORD long_got = GetLongPathNameA(full, long_path, long_need);
      if (long_got != 0 && long_got < long_need) {
        std::free(full);
        return long_path;
      }
      std::free(long_path);
    }
  }
  return full;
}

wchar_t* wide(const char* s, int length) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, length, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t* w = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(wchar_t)));
  if (!w) return nullptr;
  MultiByteToWideChar(CP_ACP, 0, s, length, w, n);
  w[n] = L'\0';
  return w;
}

// Whether two paths name the same file, letter case aside as the file system sees it.
bool same_path(const char* a, size_t a_length, const char* b) {
  wchar_t* wa = wide(a, static_cast<int>(a_length));
  wchar_t* wb = wide(b, static_cast<int>(std::strlen(b)));
  bool same = wa && wb && CompareStringOrdinal(wa, -1, wb, -1, TRUE) == CSTR_EQUAL;
  std::free(wa);
  std::free(wb);
  return same;
}

// Room for the longest path the platform can name, in UTF-8, and the line feed.
char record_bytes[3 * 32768 + 2];

// Whether the record in dir names program.
bool made_by(const char* dir, const char* program) {
  char* path = join(dir, program_record_name);
  if (!path) return false;
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  std::free(path);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD got = 0;
  BOOL ok = ReadFile(file, record_bytes, sizeof record_bytes, &got, nullptr);
  CloseHandle(file);
  size_t length = 0;
  if (!ok || got == sizeof record_bytes || !parse_program_record(record_bytes, got, &length)) return false;
  return same_path(record_bytes, length, program);
}

// The first cold start's record stays: a record appears whole (moved into place) and
// is never replaced, so concurrent first starts agree on one.
void write_program_record(const char* dir, const char* program) {
  char* record = join(dir, program_record_name);
  if (!record) return;
  if (GetFileAttributesA(record) != INVALID_FILE_ATTRIBUTES) {
    std::free(record);
    return;
  }
  size_t length = std::strlen(program);
  char* bytes = concat(program, length, "\n");
  wchar_t* wide = wide_path(record);
  private_write w;
  if (bytes && wide && private_write_begin(&w, wide, nullptr) == 0 &&
      private_write_bytes(&w, bytes, length + 1) == 0)
    private_write_commit(&w, length + 1);
  std::free(wide);
  std::free(bytes);
  std::free(record);
}

// One time update when the last use is stale: nothing else on a warm start.
void refresh_last_use(const char* dir) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(dir, GetFileExInfoStandard, &data)) return;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!last_use_stale(ticks(data.ftLastWriteTime), ticks(now))) return;
  HANDLE handle = CreateFileA(dir, FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  SetFileTime(handle, nullptr, nullptr, &now);
  CloseHandle(handle);
}

// A file that a running program or a loaded library maps, or that a process holds
// without write sharing, cannot be opened for writing.
bool file_in_use(const char* path) {
  HANDLE file = CreateFileA(path, FILE_WRITE_DATA, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Whether anything below dir is in use. Links are not followed.
bool tree_in_use(const char* dir, int depth) {
  if (depth > deepest) return true;
  char* pattern = join(dir, "*");
  if (!pattern) return true;
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileExA(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  std::free(pattern);
  if (listing == INVALID_HANDLE_VALUE) return false;
  bool busy = false;
  do {
    if (is_dot_entry(entry.cFileName) || (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    char* path = join(dir, entry.cFileName);
    if (!path) {
      busy = true;
      break;
    }
    busy = entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? tree_in_use(path, depth + 1) : file_in_use(path);
    std::free(path);
  } while (!busy && FindNextFileA(listing, &entry));
  FindClose(listing);
  return busy;
}

unsigned tombstone_sequence;

// Removes the directory name in parent (a prefix ending in a backslash): this user's,
// a real directory, nothing in it in use; renamed to a tombstone first unless it is one.
void bury(const char* parent, const char* name, const char* tomb_prefix, bool is_tomb) {
  size_t parent_length = std::strlen(parent);
  char* dir = concat(parent, parent_length, name);
  if (!dir) return;
  DWORD attributes = GetFileAttributesA(dir);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kind_bits) != FILE_ATTRIBUTE_DIRECTORY ||
      !owned_by_process_user(dir) || tree_in_use(dir, 0)) {
    std::free(dir);
    return;
  }
  if (is_tomb) {
    remove_tree(dir);
    std::free(dir);
    return;
  }
  char tomb_name[MAX_PATH];
  for (unsigned attempt = 0; attempt < tombstone_attempts; attempt++) {
    tombstone_name(tomb_prefix, GetCurrentProcessId(), tombstone_sequence++, tomb_name, sizeof tomb_name);
    char* tomb = concat(parent, parent_length, tomb_name);
    if (!tomb) break;
    if (MoveFileExA(dir, tomb, 0)) {
      remove_tree(tomb);
      std::free(tomb);
      break;
    }
    DWORD error = GetLastError();
    std::free(tomb);
    // Any other failure: held by a running launcher, gone to another pruner, or not ours.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  std::free(dir);
}

// Removes the directories named in list, found in one listing and removed once it is
// closed; a value of 1 marks a tombstone.
void bury_all(name_list* list, const char* parent, const char* tomb_prefix) {
  for (size_t i = 0; i < list->count; i++) {
    bury(parent, list->names[i], tomb_prefix, list->values[i] != 0);
    std::free(list->names[i]);
  }
  std::free(list->names);
  std::free(list->values);
}

// Calls visit with each real directory that pattern lists.
template <typename Visit>
void for_each_dir(const char* pattern, Visit visit) {
  WIN32_FIND_DATAA entry;
  HANDLE listing = FindFirstFileExA(pattern, FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    if ((entry.dwFileAttributes & kind_bits) == FILE_ATTRIBUTE_DIRECTORY && !is_dot_entry(entry.cFileName))
      visit(entry);
  } while (FindNextFileA(listing, &entry));
  FindClose(listing);
}

// Whether the cache directory dir is still unused for days, by its present last-write
// time: a run may have used it since the listing.
bool still_unused(const char* dir, uint64_t now, unsigned days) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExA(dir, GetFileExInfoStandard, &data) &&
         unused_for(ticks(data.ftLastWriteTime), now, days);
}

// The base, from its listing before the run: tombstones, caches unused for the
// configured days, and in cache mode the other caches this program made. What appeared
// since is left to a later cold start.
void sweep_base() {
  unsigned days = parse_cache_days(env_get("QIR_GLOBAL_CACHE_DAYS"));
  const char* own = run.cache ? std::strrchr(run.cache, '\\') : nullptr;
  own = own ? own + 1 : nullptr;
  uint64_t now = now_ticks();
  name_list list;
  for (size_t i = 0; i < run.entries.count; i++) {
    const char* name = run.entries.names[i];
    if (own && _stricmp(name, own) == 0) continue;
    if (is_tombstone_name(name, "")) {
      add(&list, name, 1);
    } else if (is_cache_dir_name(name)) {
      bool listed_unused = unused_for(run.entries.values[i], now, days);
      bool maker_known = run.cache && run.program;
      if (!listed_unused && !maker_known) continue;
      char* dir = join(run.base, name);
      if (!dir) continue;
      bool old = listed_unused && still_unused(dir, now, days);
      bool superseded = !old && maker_known && made_by(dir, run.program);
      std::free(dir);
      if (old || superseded) add(&list, name, 0);
    }
  }
  char* parent = join(run.base, "");
  if (parent) bury_all(&list, parent, "");
  std::free(parent);
}

// Beside a refused base: the directories of killed runs that met it too, and their
// tombstones. One listing of the temp root, narrowed to this user's names.
void sweep_beside_refused_base() {
  const char* slash = std::strrchr(run.base, '\\');
  if (!slash) return;
  char* parent = concat(run.base, static_cast<size_t>(slash + 1 - run.base), "");
  char* prefix = concat(slash + 1, std::strlen(slash + 1), "-");
  char* pattern = prefix ? concat(run.base, std::strlen(run.base), "-*") : nullptr;
  const char* own = run.own ? std::strrchr(run.own, '\\') : nullptr;
  own = own ? own + 1 : run.own;
  uint64_t now = now_ticks();
  name_list list;
  if (parent && pattern) {
    for_each_dir(pattern, [&](const WIN32_FIND_DATAA& entry) {
      const char* name = entry.cFileName;
      if (own && _stricmp(name, own) == 0) return;
      if (is_tombstone_name(name, prefix))
        add(&list, name, 1);
      else if (is_fallback_name(name, prefix) && now - ticks(entry.ftLastWriteTime) > setup_window)
        add(&list, name, 0);
    });
    bury_all(&list, parent, prefix);
  }
  std::free(pattern);
  std::free(prefix);
  std::free(parent);
}

}  // namespace

void prune_note_keyed_file(const char* keyed) {
  std::free(run.keyed);
  run.keyed = copy_of(keyed);
}

void prune_note_base(const char* base_dir, const char* cache_dir) {
  run.base = copy_of(base_dir);
  run.cache = copy_of(cache_dir);
  run.refused = false;
}

void prune_note_base_entry(const char* name, FILETIME last_write) { add(&run.entries, name, ticks(last_write)); }

void prune_note_refused_base(const char* base_dir, const char* own_dir) {
  run.base = copy_of(base_dir);
  run.own = copy_of(own_dir);
  run.refused = true;
}

void prune_after_extraction(bool cold) {
  if (!run.base) return;  // a preset directory, or no base
  run.cold = cold;
  if (!run.cache) return;
  if (!cold) {
    refresh_last_use(run.cache);
    return;
  }
  if (run.keyed) run.program = absolute_path(run.keyed);
  if (run.program) write_program_record(run.cache, run.program);
}

void prune_after_run() {
  if (!run.base || !run.cold) return;
  if (run.refused)
    sweep_beside_refused_base();
  else
    sweep_base();
}
