#include "host/archive/file_io.h"

#include <fcntl.h>
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdint>

#include "win/system_error.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

int file_open_read(const char* path) {
#ifdef _WIN32
  // Opened as the runtime's _open opens a file, but with delete sharing too: the running
  // program's own file may then be renamed aside by an update while this run reads it.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of_system_error(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
#else
  return open(path, O_RDONLY | O_CLOEXEC);
#endif
}

void file_close(int fd) {
#ifdef _WIN32
  _close(fd);
#else
  close(fd);
#endif
}

int64_t file_size(int fd) {
#ifdef _WIN32
  return _lseeki64(fd, 0, SEEK_END);
#else
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
#endif
}

int file_read_at(int fd, int64_t offset, void* buffer, size_t size) {
  if (offset < 0) return -1;
  char* out = static_cast<char*>(buffer);
#ifdef _WIN32
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return -1;
  while (size > 0) {
    // _read takes an unsigned int count; large entries are read in pieces.
    unsigned int piece = size > (1u << 30) ? (1u << 30) : static_cast<unsigned int>(size);
    int got = _read(fd, out, piece);
    if (got <= 0) return -1;
    out += got;
    size -= static_cast<size_t>(got);
  }
#else
  while (size > 0) {
    ssize_t got = pread(fd, out, size, offset);
    if (got <= 0) return -1;
    out += got;
    offset += got;
    size -= static_cast<size_t>(got);
  }
#endif
  return 0;
}
