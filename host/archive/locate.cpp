/*
 * Maps an open descriptor to the byte range of its zip archive. It measures the file, wraps the
 * descriptor as a byte_source for look_up_trailer and rejects a trailer whose tag is wrong. Then
 * it either takes the archive from offset 0 (whole_file) or has trailer_archive_span count the
 * archive back from the trailer's end. Each failure writes a message naming path into error and
 * returns -1.
 */
#include "host/archive/locate.h"

#include <cstdio>
#include <cstring>

#include "formats/archive_trailer.h"
#include "formats/trailer_lookup.h"
#include "host/archive/file_io.h"

namespace {

// context points at the caller's int descriptor; locate_archive passes &fd, its own parameter,
// which lives as long as look_up_trailer runs.
int read_fd_at(void* context, uint64_t offset, void* buffer, size_t n) {
  return file_read_at(*static_cast<int*>(context), static_cast<int64_t>(offset), buffer, n);
}

}  // namespace

int locate_archive(int fd, const char* path, int whole_file, archive_range* out, char* error, size_t error_size) {
  int64_t size = file_size(fd);
  if (size < 0) {
    snprintf(error, error_size, "cannot read the size of %s", path);
    return -1;
  }
  // A signed file carries its certificate table after the trailer: the trailer's end,
  // not the file's, is where the appended data is counted back from.
  byte_source source{read_fd_at, &fd, static_cast<uint64_t>(size)};
  trailer_place place;
  // place.end and place.signature_start are set even when this returns -1, so end is the file size
  // for a file without a trailer.
  int has_trailer = look_up_trailer(source, &place) == 0;
  const unsigned char* trailer = place.bytes;
  int64_t end = static_cast<int64_t>(place.end);
  // A trailer whose marker matched but whose tag does not counts as damage, not as a missing
  // trailer, even for whole_file.
  if (has_trailer && !trailer_has_tag(trailer)) {
    snprintf(error, error_size, "corrupt application archive in %s: the trailer's tag is wrong", path);
    return -1;
  }
  if (whole_file) {
    out->begin = 0;
    // The archive stops where the trailer starts; for example, a 5000-byte zip followed by its
    // 58-byte trailer gives end 5058 - 58 = 5000.
    out->end = has_trailer ? end - static_cast<int64_t>(trailer_size) : size;
    return 0;
  }
  if (!has_trailer) {
    snprintf(error, error_size,
             "no application archive in %s (no archive trailer at its end or before its "
             "signature)",
             path);
    return -1;
  }
  trailer_span span;
  // Fails when the trailer's length does not fit the bytes before place.end.
  if (trailer_archive_span(trailer, place.end, &span) != 0) {
    snprintf(error, error_size,
             "corrupt application archive in %s: the trailer's length %lu does not fit the "
             "%lld bytes up to its end",
             path, static_cast<unsigned long>(trailer_length(trailer)), static_cast<long long>(end));
    return -1;
  }
  out->begin = static_cast<int64_t>(span.archive_begin);
  out->end = static_cast<int64_t>(span.archive_end);
  return 0;
}
