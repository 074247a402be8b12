// The private-file writer: presence check, copy beside, move into place.
#include "private_file/private_file.h"

#include "private_file/file_facts.h"
#include "private_file/retry_budget.h"
#include "win/file_kind.h"
#include "win/handle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// A program's start and a library's load open the file for reading and execution: an
// open with that access fails while another process holds the file without sharing, as
// on-access scanners do. It shares everything, so that it meets only such holds: a
// writer's handle is for the start itself to meet.
constexpr DWORD load_access = FILE_READ_DATA | FILE_EXECUTE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD load_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Backup semantics let a directory of that name open too (it is then told apart rather
// than failing with access denied); a link is looked at, not followed.
constexpr DWORD look_flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

bool gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens path with access and sharing, retrying what a scanner's hold explains. An access
// denied on a name that does not exist is the directory's refusal, final at once.
HANDLE open_retrying(const wchar_t* path, DWORD access, DWORD sharing, DWORD* error) {
  retry_pause pause;
  for (;;) {
    HANDLE file = CreateFileW(path, access, sharing, nullptr, OPEN_EXISTING, look_flags, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    *error = GetLastError();
    if (gone(*error) || !retry_after(*error, &pause)) return INVALID_HANDLE_VALUE;
  }
}

// Deletes path; ERROR_SUCCESS when it is gone, else the system's error.
DWORD remove_retrying(const wchar_t* path) {
  retry_pause pause;
  for (;;) {
    if (DeleteFileW(path)) return ERROR_SUCCESS;
    DWORD error = GetLastError();
    if (gone(error)) return ERROR_SUCCESS;
    if (!retry_after(error, &pause)) return error;
  }
}

void release(private_write* w) {
  if (w->file != INVALID_HANDLE_VALUE) CloseHandle(w->file);
  w->file = INVALID_HANDLE_VALUE;
  std::free(w->part);
  std::free(w->narrow_part);
  w->part = nullptr;
  w->narrow_part = nullptr;
}

// Removes the copy while this process still holds it: the handle shares deletion, so
// the name goes now and the file with the handle, and nobody can have got hold of it.
void discard(private_write* w) {
  if (w->part) DeleteFileW(w->part);
  release(w);
}

// Records the step that failed and its error, and removes the copy. -1.
int discard_after_failure(private_write* w, write_step step, DWORD error) {
  w->failed = step;
  w->error = error;
  discard(w);
  return -1;
}

place_result commit_failed(private_write* w, DWORD error) {
  discard_after_failure(w, step_move, error);
  return place_failed;
}

// Decimal digits of n at out; the count written.
size_t put_decimal(wchar_t* out, unsigned long n) {
  wchar_t digits[16];
  size_t count = 0;
  do digits[count++] = static_cast<wchar_t>(L'0' + n % 10);
  while ((n /= 10) != 0);
  for (size_t i = 0; i < count; i++) out[i] = digits[count - 1 - i];
  return count;
}

// path.<pid>.part: the process id keeps the copies of concurrent writers apart.
wchar_t* part_name(const wchar_t* path) {
  size_t length = std::wcslen(path);
  wchar_t* part = static_cast<wchar_t*>(std::malloc((length + 32) * sizeof(wchar_t)));
  if (!part) return nullptr;
  std::wmemcpy(part, path, length);
  wchar_t* at = part + length;
  *at++ = L'.';
  at += put_decimal(at, GetCurrentProcessId());
  std::wmemcpy(at, L".part", 6);
  return part;
}

// Moves the copy into place: through its handle when it was opened for that (rename
// set), else by name.
bool move_copy(private_write* w, bool replace, FILE_RENAME_INFO* rename, DWORD rename_size) {
  if (!rename) return MoveFileExW(w->part, w->path, replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0;
  rename->ReplaceIfExists = replace;
  return SetFileInformationByHandle(w->file, FileRenameInfo, rename, rename_size) != 0;
}

// Moves the copy into place over whatever stands there; this fails while a running
// program has the file loaded.
place_result replace_with_copy(private_write* w, FILE_RENAME_INFO* rename, DWORD rename_size) {
  retry_pause pause;
  for (;;) {
    if (move_copy(w, true, rename, rename_size)) {
      release(w);
      return place_written;
    }
    DWORD error = GetLastError();
    if (!retry_after(error, &pause)) return commit_failed(w, error);
  }
}

place_result commit_copy(private_write* w, uint64_t size, FILE_RENAME_INFO* rename, DWORD rename_size) {
  retry_pause pause;
  for (;;) {
    if (move_copy(w, false, rename, rename_size)) {
      release(w);
      return place_written;
    }
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) break;
    if (!retry_after(error, &pause)) return commit_failed(w, error);
  }

  // Another writer got there first (use its file), or a file of the wrong size or one
  // that fails the check stands there (replace it).
  switch (private_file_presence(w->path, size, nullptr)) {
    case file_present:
      discard(w);
      return place_present;
    case file_not_a_file:
      return commit_failed(w, ERROR_ACCESS_DENIED);  // as opening a directory for writing reports
    case file_absent:
    case file_wrong_size:
    case file_distrusted:
      break;
  }
  return replace_with_copy(w, rename, rename_size);
}

// The commit (replace false: a complete file of size put there first stays) or the move
// over whatever stands there, through the copy's handle when it was opened for that.
place_result move_into_place(private_write* w, uint64_t size, bool replace) {
  FILE_RENAME_INFO* rename = nullptr;
  DWORD rename_size = 0;
  if (w->by_handle) {
    size_t name_bytes = std::wcslen(w->path) * sizeof(wchar_t);
    rename_size = static_cast<DWORD>(sizeof(FILE_RENAME_INFO) + name_bytes);
    rename = static_cast<FILE_RENAME_INFO*>(std::calloc(1, rename_size));
    if (!rename) return commit_failed(w, ERROR_NOT_ENOUGH_MEMORY);
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, w->path, name_bytes);
  }
  place_result placed = replace ? replace_with_copy(w, rename, rename_size) : commit_copy(w, size, rename, rename_size);
  std::free(rename);
  return placed;
}

// A folder that exists is trusted only as a plain directory that passes the check by
// rule. 0, or -1 with the system's error.
int check_existing_folder(const wchar_t* folder, trust_rule rule, DWORD* error) {
  DWORD code = 0;
  owned_handle dir(open_retrying(folder, FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &code));
  if (!dir) {
    *error = code;
    return -1;
  }
  file_facts facts;
  if (query_file_facts(dir.get(), &facts) != 0 || !is_real_directory(facts.attributes)) {
    *error = ERROR_DIRECTORY;
    return -1;
  }
  if (check_trusted(dir.get(), rule) != trust_ok) {
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  return 0;
}

// Each folder of path below root, from the top: created with sa when it is missing
// (sa not null), else checked by rule. 0, or -1 with the system's error.
int walk_folders(const wchar_t* root, const wchar_t* path, SECURITY_ATTRIBUTES* sa, trust_rule rule, DWORD* error) {
  size_t root_length = std::wcslen(root), length = std::wcslen(path);
  wchar_t* folder = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (!folder) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return -1;
  }
  int result = 0;
  for (size_t at = root_length + 1; at < length && result == 0; at++) {
    if (path[at] != L'\\') continue;
    std::wmemcpy(folder, path, at);
    folder[at] = L'\0';
    if (sa) {
      if (CreateDirectoryW(folder, sa)) continue;
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS) {
        *error = code;
        result = -1;
        break;
      }
    }
    result = check_existing_folder(folder, rule, error);
  }
  std::free(folder);
  return result;
}

// Begin, one write, then the commit, or with replace the move over what stands there.
place_result write_private_file(const wchar_t* path, const void* data, size_t size, bool replace, DWORD* error) {
  private_write w;
  if (private_write_begin(&w, path, nullptr) != 0 || private_write_bytes(&w, data, size) != 0) {
    *error = w.error;
    return place_failed;
  }
  place_result placed = replace ? private_write_replace(&w) : private_write_commit(&w, size);
  if (placed == place_failed) *error = w.error;
  return placed;
}

}  // namespace

file_presence private_file_presence(const wchar_t* path, uint64_t size, trust_result* why, trust_rule rule) {
  trust_result unused;
  if (!why) why = &unused;
  DWORD error = 0;
  owned_handle file(open_retrying(path, load_access | READ_CONTROL, load_sharing, &error));
  if (!file) {
    if (gone(error)) return file_absent;
    // There, but not to be opened as the interpreter's start will open it, even after
    // the budget's pauses: no file to use as it is.
    *why = trust_unreadable;
    return file_distrusted;
  }
  file_presence result = file_distrusted;
  file_facts facts;
  if (query_file_facts(file.get(), &facts) != 0) {
    *why = trust_unreadable;
  } else if (facts.attributes & FILE_ATTRIBUTE_DIRECTORY) {
    result = file_not_a_file;  // a directory, or a link to one
  } else if (!is_real_file(facts.attributes)) {
    *why = trust_not_plain;  // a link leads elsewhere: replaced by a file of our own
  } else if (facts.size != size) {
    result = file_wrong_size;
  } else {
    *why = check_trusted(file.get(), rule);
    if (*why == trust_ok) result = file_present;
  }
  return result;
}

int private_write_begin(private_write* w, const wchar_t* path, const char* narrow_path) {
  *w = private_write{};
  w->path = path;
  w->part = part_name(path);
  if (!w->part) return discard_after_failure(w, step_create, ERROR_NOT_ENOUGH_MEMORY);
  w->by_handle = narrow_path == nullptr;
  if (narrow_path) {
    size_t size = std::strlen(narrow_path) + 32;
    w->narrow_part = static_cast<char*>(std::malloc(size));
    if (!w->narrow_part) return discard_after_failure(w, step_create, ERROR_NOT_ENOUGH_MEMORY);
    std::snprintf(w->narrow_part, size, "%s.%lu.part", narrow_path, GetCurrentProcessId());
  }
  SECURITY_ATTRIBUTES* sa = owner_only_attributes();
  if (!sa) return discard_after_failure(w, step_create, ERROR_ACCESS_DENIED);

  retry_pause pause;
  bool leftover_removed = false;
  for (;;) {
    // CREATE_NEW only: a leftover opened with CREATE_ALWAYS would keep its own access list.
    w->file = CreateFileW(w->part, w->by_handle ? GENERIC_WRITE | DELETE : GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (w->file != INVALID_HANDLE_VALUE) return 0;
    DWORD error = GetLastError();
    if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && !leftover_removed) {
      leftover_removed = true;
      error = remove_retrying(w->part);
      if (error == ERROR_SUCCESS) continue;
    }
    bool refused = error == ERROR_ACCESS_DENIED && GetFileAttributesW(w->part) == INVALID_FILE_ATTRIBUTES &&
                   gone(GetLastError());
    if (refused || !retry_after(error, &pause)) {
      std::free(w->part);  // nothing of this process's stands under the name
      w->part = nullptr;
      return discard_after_failure(w, step_create, error);
    }
  }
}

int private_write_bytes(private_write* w, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    DWORD chunk = size > private_write_piece ? static_cast<DWORD>(private_write_piece) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(w->file, at, chunk, &done, nullptr)) return discard_after_failure(w, step_write, GetLastError());
    if (done == 0) return discard_after_failure(w, step_write, ERROR_DISK_FULL);
    at += done;
    size -= done;
  }
  return 0;
}

place_result private_write_commit(private_write* w, uint64_t size) { return move_into_place(w, size, false); }

place_result private_write_replace(private_write* w) { return move_into_place(w, 0, true); }

void private_write_abandon(private_write* w) { discard(w); }

place_result place_private_file(const wchar_t* path, const void* data, size_t size, DWORD* error) {
  switch (private_file_presence(path, size, nullptr)) {
    case file_present:
      return place_present;
    case file_not_a_file:
      *error = ERROR_ACCESS_DENIED;  // as opening a directory for writing reports
      return place_failed;
    case file_absent:
    case file_wrong_size:
    case file_distrusted:
      break;
  }
  return write_private_file(path, data, size, false, error);
}

place_result replace_private_file(const wchar_t* path, const void* data, size_t size, DWORD* error) {
  return write_private_file(path, data, size, true, error);
}

int make_private_folders(const wchar_t* root, const wchar_t* path, DWORD* error) {
  SECURITY_ATTRIBUTES* sa = owner_only_attributes();
  if (!sa) {
    *error = ERROR_ACCESS_DENIED;
    return -1;
  }
  return walk_folders(root, path, sa, trust_rule::owner_only, error);
}

int check_private_folders(const wchar_t* root, const wchar_t* path, trust_rule rule, DWORD* error) {
  return walk_folders(root, path, nullptr, rule, error);
}

int await_private_file(const wchar_t* path, DWORD* error) {
  owned_handle file(open_retrying(path, load_access, load_sharing, error));
  return file ? 0 : -1;
}
