// Where the application archive lies in a packed file, found through its trailer.
//
// The trailer's layout is formats/archive_trailer.h; formats/trailer_lookup.h finds it,
// also in front of a signature.
#pragma once

#include <cstddef>
#include <cstdint>

struct archive_range {
  int64_t begin;  // first byte of the zip archive
  int64_t end;    // one past its last byte
};

// Finds the archive in the open file fd (whose path names it in messages). With whole_file set (a ".qir" archive file)
// the archive begins at offset 0 and a trailer is optional. 0 on success; -1 with a
// message in error when the file carries no archive or its trailer does not fit.
int locate_archive(int fd, const char* path, int whole_file, archive_range* out, char* error, size_t error_size);
