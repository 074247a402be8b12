// Where the application archive lies in a packed file, found through its trailer.
//
// The trailer is the last 58 bytes, or, in a signed file, the 58 bytes in front of the
// certificate table and its alignment padding: a 40-character cache name, the marker
// "\0CACHE", a big-endian 32-bit length of the appended data up to and including the
// marker, and the tag "\nQIR.pm\n". The appended data, the zip archive followed by the
// cache name and the marker, begins at the trailer's end minus 12 minus that length.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int64_t trailer_size = 58;

struct archive_range {
  int64_t begin;  // first byte of the zip archive
  int64_t end;    // one past its last byte
};

// Finds the archive in the open file fd (whose path names it in messages). With whole_file set (a ".qir" archive file)
// the archive begins at offset 0 and a trailer is optional. 0 on success; -1 with a
// message in error when the file carries no archive or its trailer does not fit.
int locate_archive(int fd, const char* path, int whole_file, archive_range* out, char* error,
                   size_t error_size);
