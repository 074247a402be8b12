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
#include "private_dir/cleanup.h"
#include "private_dir/dir_security.h"
#include "private_file/private_file.h"
#include "trace/trace.h"
#include "win/dir_listing.h"
#include "win/file_kind.h"
#include "win/file_time.h"
#include "win/full_path.h"
#include "win/handle.h"
#include "win/path_join.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace {

// A growable array of plain records, in storage of its own.
template <typename T>
struct grow_list {
  static_assert(std::is_trivially_copyable_v<T>);
  T* items = nullptr;
  size_t count = 0, room = 0;
};

// Appends item at the end; false without memory, the list unchanged.
template <typename T>
bool append(grow_list<T>* list, const T& item) {
  if (list->count == list->room) {
    size_t room = list->room ? 2 * list->room : 16;
    T* items = static_cast<T*>(std::realloc(list->items, room * sizeof(T)));
    if (!items) return false;
    list->items = items;
    list->room = room;
  }
  list->items[list->count++] = item;
  return true;
}

// A real directory of the base as its listing in this run found it.
struct base_entry {
  char* name;
  uint64_t last_write;  // ticks (win/file_time.h)
};

// A directory that may be removed, found in one listing and removed once it is closed.
struct burial {
  char* name;
  bool is_tomb;  // a tombstone already: removed without a rename
};

void note_entry(grow_list<base_entry>* list, const char* name, uint64_t last_write) {
  char* copy = strdup(name);
  if (copy && !append(list, base_entry{copy, last_write})) std::free(copy);
}

void add_burial(grow_list<burial>* list, const char* name, bool is_tomb) {
  char* copy = strdup(name);
  if (copy && !append(list, burial{copy, is_tomb})) std::free(copy);
}

// What the run's private-directory choice noted for the pruning, and what the pruning
// itself found on a cold start.
struct prune_notes {
  char* keyed = nullptr;    // the keyed file as cache mode opened it
  char* program = nullptr;  // its absolute path, on a cold start
  char* base = nullptr;     // the base directory, trusted or refused
  char* cache = nullptr;    // this run's cache directory, or nullptr
  char* own = nullptr;      // this run's directory beside a refused base
  bool refused = false;
  bool cold = false;
  // The base's directories as its one listing in this run found them (reclaim.cpp).
  grow_list<base_entry> entries;
};
prune_notes notes;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A directory beside the base written this recently may be between its creation and
// its maker's hold.
constexpr uint64_t setup_window = ticks_per_minute;
// Nesting deeper than this is not what a launcher writes: such a tree is left alone.
constexpr int deepest = 32;
// Tombstone names tried when earlier ones are taken by leftovers.
constexpr unsigned tombstone_attempts = 16;

char* copy_of(const char* s) { return s ? strdup(s) : nullptr; }

// The path made absolute, with long names: the form in which one file has one name
// (apart from letter case) however it was started.
char* absolute_path(const char* path) {
  char* full = full_path_narrow(path);
  if (!full) return nullptr;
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

// Whether two paths name the same file, letter case aside as the file system sees it.
bool same_path(const char* a, size_t a_length, const char* b) {
  wchar_t* wa = wide_from(a, a_length, CP_ACP);
  wchar_t* wb = wide_from(b, std::strlen(b), CP_ACP);
  bool same = wa && wb && CompareStringOrdinal(wa, -1, wb, -1, TRUE) == CSTR_EQUAL;
  std::free(wa);
  std::free(wb);
  return same;
}

// Room for the longest path the platform can name, in UTF-8, and the line feed.
char record_bytes[3 * 32768 + 2];

// Whether the record in dir names program.
bool made_by(const char* dir, const char* program) {
  char* path = path_join(dir, program_record_name);
  if (!path) return false;
  owned_handle file(
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  std::free(path);
  if (!file) return false;
  DWORD got = 0;
  BOOL ok = ReadFile(file.get(), record_bytes, sizeof record_bytes, &got, nullptr);
  file.reset();
  size_t length = 0;
  if (!ok || got == sizeof record_bytes || !parse_program_record(record_bytes, got, &length)) return false;
  return same_path(record_bytes, length, program);
}

// The first cold start's record stays: a record appears whole (moved into place) and
// is never replaced, so concurrent first starts agree on one.
void write_program_record(const char* dir, const char* program) {
  char* record = path_join(dir, program_record_name);
  if (!record) return;
  if (GetFileAttributesA(record) != INVALID_FILE_ATTRIBUTES) {
    std::free(record);
    return;
  }
  size_t length = std::strlen(program);
  char* bytes = text_concat(program, "\n");
  wchar_t* wide = wide_path(record);
  private_write w;
  if (bytes && wide && private_write_begin(&w, wide, nullptr) == 0 && private_write_bytes(&w, bytes, length + 1) == 0)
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
  if (!last_use_stale(ticks_of(data.ftLastWriteTime), ticks_of(now))) return;
  owned_handle handle(CreateFileA(dir, FILE_WRITE_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (handle) SetFileTime(handle.get(), nullptr, nullptr, &now);
}

// A file that a running program or a loaded library maps, or that a process holds
// without write sharing, cannot be opened for writing.
bool file_in_use(const char* path) {
  owned_handle file(
      CreateFileA(path, FILE_WRITE_DATA, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file) return false;
  DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Whether anything below dir is in use. Links are not followed.
bool tree_in_use(const char* dir, int depth) {
  if (depth > deepest) return true;
  char* pattern = path_join(dir, "*");
  if (!pattern) return true;
  dir_listing listing;
  open_listing(&listing, pattern);
  std::free(pattern);
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) {
    DWORD attributes = entry->dwFileAttributes;
    if (is_link(attributes)) continue;
    char* path = path_join(dir, entry->cFileName);
    if (!path) return true;
    bool busy = is_real_directory(attributes) ? tree_in_use(path, depth + 1) : file_in_use(path);
    std::free(path);
    if (busy) return true;
  }
  return false;
}

unsigned tombstone_sequence;

// Removes the directory name in parent: this user's, a real directory, nothing in it
// in use; renamed to a tombstone first unless it is one.
void bury(std::string_view parent, const burial& candidate, const char* tomb_prefix) {
  char* dir = path_join(parent, candidate.name);
  if (!dir) return;
  const char* kept = !is_real_directory_at(dir)    ? "not a real directory"
                     : !owned_by_process_user(dir) ? "not this user's"
                     : tree_in_use(dir, 0)         ? "in use"
                                                   : nullptr;
  if (kept) {
    trace("prune %s: kept, %s", dir, kept);
    std::free(dir);
    return;
  }
  if (candidate.is_tomb) {
    remove_tree(dir);
    trace("prune %s: a tombstone, removed", dir);
    std::free(dir);
    return;
  }
  char tomb_name[MAX_PATH];
  for (unsigned attempt = 0; attempt < tombstone_attempts; attempt++) {
    tombstone_name(tomb_prefix, GetCurrentProcessId(), tombstone_sequence++, tomb_name, sizeof tomb_name);
    char* tomb = path_join(parent, tomb_name);
    if (!tomb) break;
    if (MoveFileExA(dir, tomb, 0)) {
      remove_tree(tomb);
      trace("prune %s: removed (as %s)", dir, tomb_name);
      std::free(tomb);
      break;
    }
    DWORD error = GetLastError();
    std::free(tomb);
    // Any other failure: held by a running launcher, gone to another pruner, or not ours.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      trace("prune %s: kept, it cannot be renamed: error %lu", dir, error);
      break;
    }
  }
  std::free(dir);
}

// Removes the directories of list, in parent, and frees the list.
void bury_all(grow_list<burial>* list, std::string_view parent, const char* tomb_prefix) {
  for (size_t i = 0; i < list->count; i++) {
    bury(parent, list->items[i], tomb_prefix);
    std::free(list->items[i].name);
  }
  std::free(list->items);
  *list = {};
}

// Whether the cache directory dir is still unused for days, by its present last-write
// time: a run may have used it since the listing.
bool still_unused(const char* dir, uint64_t now, unsigned days) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  return GetFileAttributesExA(dir, GetFileExInfoStandard, &data) &&
         unused_for(ticks_of(data.ftLastWriteTime), now, days);
}

// The base, from its listing before the run: tombstones, caches unused for the
// configured days, and in cache mode the other caches this program made. What appeared
// since is left to a later cold start.
void sweep_base() {
  unsigned days = parse_cache_days(env_get("QIR_GLOBAL_CACHE_DAYS"));
  const char* own = notes.cache ? std::strrchr(notes.cache, '\\') : nullptr;
  own = own ? own + 1 : nullptr;
  uint64_t now = now_ticks();
  grow_list<burial> list;
  for (size_t i = 0; i < notes.entries.count; i++) {
    const base_entry& entry = notes.entries.items[i];
    if (own && _stricmp(entry.name, own) == 0) continue;
    if (is_tombstone_name(entry.name, "")) {
      add_burial(&list, entry.name, true);
    } else if (is_cache_dir_name(entry.name)) {
      bool listed_unused = unused_for(entry.last_write, now, days);
      bool maker_known = notes.cache && notes.program;
      const char* recent = days == 0 ? "kept, unused caches stay (QIR_GLOBAL_CACHE_DAYS=0)"
                                     : "kept, used within the days allowed";
      if (!listed_unused && !maker_known) {
        trace("prune candidate %s: %s", entry.name, recent);
        continue;
      }
      char* dir = path_join(notes.base, entry.name);
      if (!dir) continue;
      bool old = listed_unused && still_unused(dir, now, days);
      bool superseded = !old && maker_known && made_by(dir, notes.program);
      std::free(dir);
      trace("prune candidate %s: %s", entry.name,
            old          ? "unused for longer than the days allowed"
            : superseded ? "made by this program, superseded"
                         : recent);
      if (old || superseded) add_burial(&list, entry.name, false);
    } else {
      trace("prune candidate %s: no cache directory, kept", entry.name);
    }
  }
  bury_all(&list, notes.base, "");
}

// Beside a refused base: the directories of killed runs that met it too, and their
// tombstones. One listing of the temp root, narrowed to this user's names.
void sweep_beside_refused_base() {
  const char* slash = std::strrchr(notes.base, '\\');
  if (!slash) return;
  // The temp root with its separator, and the names of this user's runs beside the base.
  std::string_view parent(notes.base, static_cast<size_t>(slash + 1 - notes.base));
  char* prefix = text_concat(slash + 1, "-");
  char* pattern = prefix ? text_concat(notes.base, "-*") : nullptr;
  const char* own = notes.own ? std::strrchr(notes.own, '\\') : nullptr;
  own = own ? own + 1 : notes.own;
  uint64_t now = now_ticks();
  if (pattern) {
    grow_list<burial> list;
    {
      dir_listing listing;
      open_listing(&listing, pattern);
      while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) {
        const char* name = entry->cFileName;
        if (!is_real_directory(entry->dwFileAttributes) || (own && _stricmp(name, own) == 0)) continue;
        bool tomb = is_tombstone_name(name, prefix);
        bool left = !tomb && is_fallback_name(name, prefix) && now - ticks_of(entry->ftLastWriteTime) > setup_window;
        trace("prune candidate %s: %s", name,
              tomb   ? "a tombstone"
              : left ? "left by an ended run beside the refused base"
                     : "kept");
        if (tomb || left) add_burial(&list, name, tomb);
      }
    }
    bury_all(&list, parent, prefix);
  }
  std::free(pattern);
  std::free(prefix);
}

}  // namespace

void prune_note_keyed_file(const char* keyed) {
  std::free(notes.keyed);
  notes.keyed = copy_of(keyed);
}

void prune_note_base(const char* base_dir, const char* cache_dir) {
  notes.base = copy_of(base_dir);
  notes.cache = copy_of(cache_dir);
  notes.refused = false;
}

void prune_note_base_entry(const char* name, uint64_t last_write) { note_entry(&notes.entries, name, last_write); }

void prune_note_refused_base(const char* base_dir, const char* own_dir) {
  notes.base = copy_of(base_dir);
  notes.own = copy_of(own_dir);
  notes.refused = true;
}

void prune_after_extraction(bool cold) {
  if (!notes.base) return;  // a preset directory, or no base
  notes.cold = cold;
  if (!notes.cache) return;
  if (!cold) {
    refresh_last_use(notes.cache);
    return;
  }
  if (notes.keyed) notes.program = absolute_path(notes.keyed);
  if (notes.program) write_program_record(notes.cache, notes.program);
}

void prune_after_run() {
  if (!notes.base || !notes.cold) return;
  if (notes.refused)
    sweep_beside_refused_base();
  else
    sweep_base();
}
