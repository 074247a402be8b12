// The trace: where its lines go, and the line itself.
#include "trace/trace.h"

#include "win/file_time.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <errno.h>
#include <stdlib.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

enum class target { unread, off, error_stream, file };

target where = target::unread;
HANDLE trace_file = INVALID_HANDLE_VALUE;
uint64_t created_at = 0;  // the process's creation, in 100-ns ticks

// The variable's value in its exact characters (a file name may hold any), newly
// allocated; nullptr when it is unset.
wchar_t* variable_value() {
  DWORD size = MAX_PATH;
  for (int attempt = 0; attempt < 2; attempt++) {
    wchar_t* value = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
    if (!value) return nullptr;
    DWORD n = GetEnvironmentVariableW(L"QIR_GLOBAL_TRACE", value, size);
    if (n < size) {
      if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) return value;
      std::free(value);
      return nullptr;
    }
    std::free(value);
    size = n;  // the room it needs, its terminator included
  }
  return nullptr;
}

target choose_target() {
  wchar_t* value = variable_value();
  if (!value) return target::off;
  target chosen = target::off;
  if (value[0] == L'\0' || std::wcscmp(value, L"0") == 0) {
    chosen = target::off;
  } else if (std::wcscmp(value, L"1") == 0) {
    chosen = target::error_stream;
  } else {
    // Appends only: lines of several processes at once land whole, one after another.
    trace_file = CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    chosen = trace_file == INVALID_HANDLE_VALUE ? target::off : target::file;
  }
  std::free(value);
  if (chosen != target::off) {
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) created_at = ticks_of(created);
  }
  return chosen;
}

// Keeps what a failed call left for its caller, whatever the trace calls in between.
struct kept_errors {
  int saved_errno = errno;
  unsigned long saved_doserrno = _doserrno;
  DWORD saved_last_error = GetLastError();
  ~kept_errors() {
    errno = saved_errno;
    _doserrno = saved_doserrno;
    SetLastError(saved_last_error);
  }
};

double elapsed_ms() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  uint64_t at = ticks_of(now);
  return at > created_at && created_at != 0 ? static_cast<double>(at - created_at) / 10000.0 : 0.0;
}

// A console shows the text's characters only as UTF-16; a file or a pipe gets the bytes.
void write_line(const char* line, size_t length) {
  HANDLE out = where == target::file ? trace_file : GetStdHandle(STD_ERROR_HANDLE);
  if (!out || out == INVALID_HANDLE_VALUE) return;
  DWORD mode, written;
  if (where == target::error_stream && GetConsoleMode(out, &mode)) {
    if (wchar_t* wide = wide_from(line, length, CP_ACP)) {
      WriteConsoleW(out, wide, static_cast<DWORD>(std::wcslen(wide)), &written, nullptr);
      std::free(wide);
    }
    return;
  }
  WriteFile(out, line, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

bool trace_on() {
  if (where == target::unread) {
    kept_errors kept;
    where = choose_target();
  }
  return where != target::off;
}

double trace_ms() {
  if (!trace_on()) return 0.0;
  kept_errors kept;
  return elapsed_ms();
}

void trace(const char* format, ...) {
  if (!trace_on()) return;
  kept_errors kept;
  char head[64];
  int head_length = std::snprintf(head, sizeof head, "[qir %lu +%.1f ms] ", GetCurrentProcessId(), elapsed_ms());
  if (head_length < 0) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int text_length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  size_t size = text_length < 0 ? 0 : static_cast<size_t>(head_length) + static_cast<size_t>(text_length) + 3;
  char* line = size ? static_cast<char*>(std::malloc(size)) : nullptr;
  if (line) {
    std::memcpy(line, head, static_cast<size_t>(head_length));
    std::vsnprintf(line + head_length, static_cast<size_t>(text_length) + 1, format, again);
    std::memcpy(line + size - 3, "\r\n", 3);
    write_line(line, size - 1);
    std::free(line);
  }
  va_end(again);
}
