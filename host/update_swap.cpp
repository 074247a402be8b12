#include "host/update_swap.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "update_folder/update_folder.h"
#include "update_folder/update_names.h"
#include "win/file_time.h"
#include "win/handle.h"
#include "win/path_join.h"
#include "win/system_error.h"

namespace {

constexpr DWORD copy_buffer_size = 1 << 20;
// Starts of the program's tidying that remove the update folder as an update begins to
// use it are waited out: the folder is made again.
constexpr int folder_attempts = 4;

unsigned copy_count;  // tells apart the copies this process names

// "cannot update PROGRAM: <what>: error N: text" in error.
void report(char* error, size_t error_size, const char* program, DWORD code, const char* format, ...) {
  char what[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  char system_text[600];
  describe_system_error(code, system_text, sizeof system_text);
  std::snprintf(error, error_size, "cannot update %s: %s: %s", program, what, system_text);
}

char* new_copy_path(const char* folder, copy_kind kind) {
  char name[copy_name_size];
  make_copy_name(kind, now_ticks(), GetCurrentProcessId(), copy_count++, name);
  return path_join(folder, name);
}

bool is_not_writable(DWORD code) { return code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT; }

// Copies source, from its start, to the new file target and flushes it to disk. 0, or
// -1 with *code; a target begun is removed.
int copy_to(HANDLE source, const char* target, DWORD* code) {
  owned_handle out(CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    *code = GetLastError();
    return -1;
  }
  char* buffer = static_cast<char*>(std::malloc(copy_buffer_size));
  LARGE_INTEGER start{};
  bool ok = buffer && SetFilePointerEx(source, start, nullptr, FILE_BEGIN);
  while (ok) {
    DWORD got = 0, put = 0;
    ok = ReadFile(source, buffer, copy_buffer_size, &got, nullptr);
    if (!ok || got == 0) break;
    ok = WriteFile(out.get(), buffer, got, &put, nullptr) && put == got;
  }
  ok = ok && FlushFileBuffers(out.get());
  *code = buffer ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
  std::free(buffer);
  out.reset();
  if (ok) return 0;
  DeleteFileA(target);
  return -1;
}

// The folder made and locked, or none with a message.
owned_handle lock_folder(const char* program, const char* folder, char* error, size_t error_size) {
  DWORD code = 0;
  for (int attempt = 0; attempt < folder_attempts; attempt++) {
    if (make_update_folder(folder, &code) != 0) {
      if (is_not_writable(code))
        report(error, error_size, program, code, "its folder is not writable (cannot create %s)", folder);
      else
        report(error, error_size, program, code, "cannot create %s", folder);
      return owned_handle();
    }
    owned_handle lock = lock_update_folder(folder, &code);
    if (lock) return lock;
    if (code == ERROR_SHARING_VIOLATION) {
      report(error, error_size, program, code, "another update of it is in progress");
      return owned_handle();
    }
    if (code != ERROR_PATH_NOT_FOUND && code != ERROR_FILE_NOT_FOUND) break;
  }
  if (is_not_writable(code))
    report(error, error_size, program, code, "its folder is not writable (cannot lock %s)", folder);
  else
    report(error, error_size, program, code, "cannot lock %s", folder);
  return owned_handle();
}

// The three steps, with the folder locked: 0, or -1 with a message and program as it was.
int swap_locked(const char* program, const char* folder, HANDLE source, char* error, size_t error_size) {
  char* copy = new_copy_path(folder, copy_kind::new_copy);
  char* aside = new_copy_path(folder, copy_kind::old_copy);
  int rc = -1;
  DWORD code = ERROR_NOT_ENOUGH_MEMORY;
  if (!copy || !aside) {
    report(error, error_size, program, code, "no memory for the names in %s", folder);
  } else if (copy_to(source, copy, &code) != 0) {
    report(error, error_size, program, code, "cannot write the new version to %s", copy);
  } else if (!MoveFileExA(program, aside, 0)) {
    report(error, error_size, program, GetLastError(), "cannot rename it aside to %s", aside);
    DeleteFileA(copy);
  } else if (!MoveFileExA(copy, program, MOVEFILE_WRITE_THROUGH)) {
    code = GetLastError();
    if (MoveFileExA(aside, program, MOVEFILE_WRITE_THROUGH)) {
      DeleteFileA(copy);
      report(error, error_size, program, code, "cannot move the new version into its place (it is unchanged)");
    } else {
      report(error, error_size, program, code,
             "cannot move the new version into its place, nor the original back: the original is %s, the new "
             "version %s",
             aside, copy);
    }
  } else {
    rc = 0;
  }
  std::free(copy);
  std::free(aside);
  return rc;
}

}  // namespace

int hold_for_update(const char* program, update_hold* hold, char* error, size_t error_size) {
  hold->folder = update_folder_of(program);
  if (!hold->folder) {
    report(error, error_size, program, ERROR_INVALID_NAME, "it names no file");
    return -1;
  }
  hold->lock = lock_folder(program, hold->folder, error, error_size);
  if (hold->lock) return 0;
  release_update_hold(hold, false);
  return -1;
}

void release_update_hold(update_hold* hold, bool applied) {
  hold->lock.reset();
  // A refused update leaves nothing new beside the program: the folder goes when empty.
  if (!applied && hold->folder) RemoveDirectoryA(hold->folder);
  std::free(hold->folder);
  hold->folder = nullptr;
}

int swap_in_new_version(const char* program, const update_hold& hold, HANDLE source, char* error, size_t error_size) {
  remove_unused_copies(hold.folder);  // what earlier updates left and nothing uses any more
  return swap_locked(program, hold.folder, source, error, error_size);
}
