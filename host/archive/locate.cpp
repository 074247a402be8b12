#include "host/archive/locate.h"

#include <cstdio>
#include <cstring>

#include "host/archive/file_io.h"

int locate_archive(int fd, const char* path, int whole_file, archive_range* out, char* error,
                   size_t error_size) {
  int64_t size = file_size(fd);
  if (size < 0) {
    snprintf(error, error_size, "cannot read the size of %s", path);
    return -1;
  }
  unsigned char trailer[trailer_size];
  int has_trailer = size >= trailer_size &&
                    file_read_at(fd, size - trailer_size, trailer, sizeof trailer) == 0 &&
                    memcmp(trailer + 40, "\0CACHE", 6) == 0;
  if (has_trailer && memcmp(trailer + 50, "\nQIR.pm\n", 8) != 0) {
    snprintf(error, error_size, "corrupt application archive in %s: the trailer's tag is wrong",
             path);
    return -1;
  }
  if (whole_file) {
    out->begin = 0;
    out->end = has_trailer ? size - trailer_size : size;
    return 0;
  }
  if (!has_trailer) {
    snprintf(error, error_size, "no application archive in %s (no archive trailer at its end)",
             path);
    return -1;
  }
  uint32_t length = (uint32_t{trailer[46]} << 24) | (uint32_t{trailer[47]} << 16) |
                    (uint32_t{trailer[48]} << 8) | uint32_t{trailer[49]};
  int64_t begin = size - 12 - int64_t{length};
  if (begin < 0 || begin > size - trailer_size) {
    snprintf(error, error_size,
             "corrupt application archive in %s: the trailer's length %lu does not fit a file "
             "of %lld bytes",
             path, static_cast<unsigned long>(length), static_cast<long long>(size));
    return -1;
  }
  out->begin = begin;
  out->end = size - trailer_size;
  return 0;
}
