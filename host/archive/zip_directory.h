// The central directory of a zip archive: its end record and its entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/archive/locate.h"

struct zip_entry {
  std::string name;  // as stored, with any backslash turned into a slash
  uint32_t crc;      // CRC-32 of the uncompressed bytes
  uint64_t compressed_size;
  uint64_t size;
  uint64_t local_offset;    // of its local header, from the start of the archive
  uint16_t method;          // 0 stored, 8 deflate; others are refused when read
  uint16_t flags;           // bit 0: encrypted, refused when read
  uint64_t comment_offset;  // of its comment, from the start of the archive (unused by
  uint16_t comment_size;    // the host; qirpack --list shows it)
};

struct zip_directory {
  std::vector<zip_entry> entries;  // sorted by name; for equal names the first stored wins
  uint64_t central_offset;         // where the central directory starts in the archive
};

// Reads the end-of-central-directory record and the central directory of the archive
// in range. Offsets in the archive count from range.begin. 0, or -1 with a message that
// names path.
int read_zip_directory(int fd, const char* path, const archive_range& range, zip_directory* out, char* error,
                       size_t error_size);

// The entry with exactly this name, or nullptr.
const zip_entry* find_zip_entry(const zip_directory& dir, const char* name);
