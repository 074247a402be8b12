// A zip archive written front to back into a sink: deflated (or stored, when deflate
// does not help) entries with a fixed time stamp, then the central directory. Offsets
// count from the archive's first byte, so that the archive cut out of a packed
// executable is a zip file of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/qirpack/archive/sink.h"

struct zip_record {
  std::string name;
  std::string comment;
  uint16_t flags;
  uint16_t method;
  uint32_t crc;
  uint32_t packed_size;
  uint32_t size;
  uint32_t offset;
};

struct zip_writer {
  pack_sink* sink = nullptr;
  uint64_t start = 0;  // sink position of the archive's first byte
  std::vector<zip_record> records;
  // A streamed entry's deflated bytes beyond this many go to a scratch file beside
  // spill_beside (open_spill_file) until the entry is written.
  size_t memory_limit = 8u << 20;
  std::filesystem::path spill_beside;
  // Called as a streamed entry's bytes are read (may be nullptr): the count so far.
  void (*on_read)(void* context, uint64_t bytes) = nullptr;
  void* on_read_context = nullptr;
};

// An entry's bytes, read front to back, then once more from the start when they are
// stored: read gives up to n bytes (0 at the end, -1 on an error, with a message in
// *err), rewind goes back to the first byte (0, or -1 with a message).
struct byte_reader {
  void* context;
  uint64_t size;  // the content's size as the file system gave it
  long long (*read)(void* context, uint8_t* buffer, size_t n, std::string* err);
  int (*rewind)(void* context, std::string* err);
};

void zip_begin(zip_writer* zip, pack_sink* sink);

// Adds one entry named name (already checked) with the given content, and comment (at
// most 65535 bytes, in the central directory only; may be empty). 0, or -1 with a
// message when the archive would need zip64 or compression fails.
int zip_add(zip_writer* zip, const std::string& name, const std::vector<uint8_t>& data, const std::string& comment,
            std::string* err);

// The same for bytes read in pieces, in bounded memory: the same bytes as zip_add for the
// same content. The content must not change while it is read (checked by its CRC-32
// when it is read twice). 0, or -1 with a message.
int zip_add_stream(zip_writer* zip, const std::string& name, const byte_reader& reader, const std::string& comment,
                   std::string* err);

// Writes the central directory and its end record. 0, or -1 with a message.
int zip_finish(zip_writer* zip, std::string* err);
