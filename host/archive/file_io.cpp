#include "host/archive/file_io.h"

#include <fcntl.h>
#include <stdio.h>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

int file_open_read(const char* path) {
#ifdef _WIN32
  return _open(path, _O_RDONLY | _O_BINARY);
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
