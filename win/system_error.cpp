#include "win/system_error.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <string_view>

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
      return EINVAL;
  }
}

namespace {

// Appends piece to the text in out, as much of it as fits.
void append(char* out, size_t size, std::string_view piece) {
  size_t used = std::strlen(out);
  size_t room = size - 1 - used;
  size_t n = piece.size() < room ? piece.size() : room;
  std::memcpy(out + used, piece.data(), n);
  out[used + n] = '\0';
}

}  // namespace

void describe_system_error(DWORD error, char* out, size_t size) {
  if (size == 0) return;
  char text[512] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) n--;
  const char* format = error >= 0x80000000u ? "error 0x%08lx" : "error %lu";
  if (std::snprintf(out, size, format, static_cast<unsigned long>(error)) < 0) out[0] = '\0';
  if (n == 0) return;
  append(out, size, ": ");
  std::string_view rest(text, n);
  for (size_t at; (at = rest.find("%1")) != std::string_view::npos; rest.remove_prefix(at + 2)) {
    append(out, size, rest.substr(0, at));
    append(out, size, "the file");
  }
  append(out, size, rest);
}
