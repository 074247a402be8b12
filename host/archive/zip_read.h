// The bytes of one zip entry: stored or deflated, checked against its CRC-32.
#pragma once

#include <cstddef>

#include "host/archive/locate.h"
#include "host/archive/zip_directory.h"

// The entry's uncompressed bytes in a buffer from malloc, with one NUL byte after them
// (not counted in *size); the caller frees it. nullptr with a message (naming path) when the
// entry cannot be read, is encrypted, uses another method, fails to inflate, has another
// length than recorded or a wrong CRC.
char* read_zip_entry(int fd, const char* path, const archive_range& range, const zip_directory& dir,
                     const zip_entry& entry, size_t* size, char* error, size_t error_size);
