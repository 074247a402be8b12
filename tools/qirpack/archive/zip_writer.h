// A zip archive written front to back into a sink: deflated (or stored, when deflate
// does not help) entries with a fixed time stamp, then the central directory. Offsets
// count from the archive's first byte, so that the archive cut out of a packed
// executable is a zip file of its own.
#pragma once

#include <cstdint>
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
};

void zip_begin(zip_writer* zip, pack_sink* sink);

// Adds one entry named name (already checked) with the given content, and comment (at
// most 65535 bytes, in the central directory only; may be empty). 0, or -1 with a
// message when the archive would need zip64 or compression fails.
int zip_add(zip_writer* zip, const std::string& name, const std::vector<uint8_t>& data, const std::string& comment,
            std::string* err);

// Writes the central directory and its end record. 0, or -1 with a message.
int zip_finish(zip_writer* zip, std::string* err);
