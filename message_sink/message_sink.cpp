// The launcher's messages: to the standard error stream, or to a message box when there
// is none to write to.
#include "message_sink/message_sink.h"

#include "win/module_path.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// A windowed program gets no standard handles unless its parent hands some over
// (redirection); a program started detached gets none either. A handle value copied
// from a parent that did not let it be inherited is no handle here: GetFileType fails.
bool error_stream_usable() {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (!err || err == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  return GetFileType(err) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Each message is flushed at once: a run killed later must not lose what it said.
void write_to_error_stream(const char* text, message_text kind) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode, written;
  if (kind == message_narrow || !GetConsoleMode(err, &mode)) {
    std::fputs(text, stderr);
    std::fflush(stderr);
    return;
  }
  wchar_t* wide = wide_from(text, std::strlen(text), CP_UTF8);
  if (!wide) return;
  std::fflush(stderr);  // what the runtime holds goes first
  WriteConsoleW(err, wide, static_cast<DWORD>(std::wcslen(wide)), &written, nullptr);
  std::free(wide);
}

using message_box_fn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using window_station_fn = HWINSTA(WINAPI*)();
using object_information_fn = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);

template <typename F>
F function_of(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// A box on a window station nobody sees (a service's) would wait for ever for a click
// that cannot come: the message is dropped there, as it would be on a missing stream.
bool station_is_interactive(HMODULE user32) {
  auto station = function_of<window_station_fn>(user32, "GetProcessWindowStation");
  auto information = function_of<object_information_fn>(user32, "GetUserObjectInformationW");
  if (!station || !information) return false;
  HWINSTA handle = station();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (!handle || !information(handle, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The running program's file name, in its exact characters: the last component of its
// path (an empty title when the path could not be read).
const wchar_t* program_title(const wchar_t* path) {
  if (!path) return L"";
  const wchar_t* title = path;
  for (const wchar_t* p = path; *p; p++)
    if (*p == L'\\' || *p == L'/') title = p + 1;
  return title;
}

// user32 is reached at run time, like AllowSetForegroundWindow: a launcher that never
// shows a box does not pay for loading it at start.
void show_in_box(const char* text, message_text kind) {
  size_t length = std::strlen(text);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) length--;
  HMODULE user32 = LoadLibraryA("user32");
  if (!user32) return;
  auto message_box = function_of<message_box_fn>(user32, "MessageBoxW");
  if (!message_box || !station_is_interactive(user32)) return;
  wchar_t* wide = wide_from(text, length, kind == message_utf8 ? CP_UTF8 : CP_ACP);
  if (!wide) return;
  wchar_t* program = module_path_wide();
  message_box(nullptr, wide, program_title(program), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  std::free(program);
  std::free(wide);
}

}  // namespace

void report_message(const char* text, message_text kind) {
  if (!text || !*text) return;
  if (error_stream_usable())
    write_to_error_stream(text, kind);
  else
    show_in_box(text, kind);
}

namespace {

// Reports the message that format and its arguments make, as fprintf would print it.
void report_formatted(message_text kind, const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  char* text = n >= 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1)) : nullptr;
  if (text) {
    std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again);
    report_message(text, kind);
    std::free(text);
  } else if (error_stream_usable()) {
    std::vfprintf(stderr, format, again);  // no memory for the text: print it straight
  }
  va_end(again);
}

}  // namespace

void report_messagef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_formatted(message_narrow, format, args);
  va_end(args);
}

void report_utf8f(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_formatted(message_utf8, format, args);
  va_end(args);
}
