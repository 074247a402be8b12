/*
 * Maps system error codes to errno values and to one-line message text. system_error_text trims
 * FormatMessageA's trailing line break, spaces and full stops, and turns each "%1" insert into
 * "the file". describe_system_error puts the code in front of that text.
 */
#include "win/system_error.h"

#include <errno.h>

#include <cstdio>

int errno_of_system_error(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      // Every code not listed above becomes EINVAL.
      return EINVAL;
  }
}

size_t system_error_text(DWORD error, char* out, size_t size) {
  if (size == 0) return 0;
  out[0] = '\0';
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) n--;
  // The caller names the file itself.
  size_t length = 0;
  // The test length + 1 < size keeps one byte for the terminator, so long text is cut short rather
  // than overrunning out, even partway through "the file".
  for (DWORD i = 0; i < n && length + 1 < size; i++) {
    if (text[i] == '%' && i + 1 < n && text[i + 1] == '1') {
      constexpr char file[] = "the file";
      for (size_t k = 0; k < sizeof file - 1 && length + 1 < size; k++) out[length++] = file[k];
      i++;
      continue;
    }
    out[length++] = text[i];
  }
  out[length] = '\0';
  return length;
}

void describe_system_error(DWORD error, char* out, size_t size) {
  if (size == 0) return;
  char text[512];
  size_t n = system_error_text(error, text, sizeof text);
  // Codes with the top bit set, such as HRESULTs, print as eight hex digits, and others print in
  // decimal. So 2 gives "error 2: ..." and 0x80096010 gives "error 0x80096010: ...". With no text,
  // both separator and text are empty.
  const char* format = error >= 0x80000000u ? "error 0x%08lx%s%s" : "error %lu%s%s";
  // snprintf cuts to size and terminates the result; on a negative return, out is emptied.
  if (std::snprintf(out, size, format, static_cast<unsigned long>(error), n ? ": " : "", text) < 0) out[0] = '\0';
}
