// Where a packed file's bytes go: the output file, a running count and, while hashing
// is on, the SHA-1 that names the cache directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "pe/pe_checksum.h"
#include "sha1/sha1.h"

struct pack_sink {
  std::FILE* file = nullptr;
  sha1_context sha;
  bool hashing = true;
  uint64_t written = 0;
  bool failed = false;   // a write failed; later writes are dropped
  int error = 0;         // the errno of the failed write
  bool summing = false;  // an image checksum over everything written is kept
  pe_checksum_state checksum;
};

void sink_start(pack_sink* sink, std::FILE* file);

// Appends n bytes; a failure is remembered in sink->failed, with its errno in sink->error.
void sink_write(pack_sink* sink, const void* data, size_t n);

// Ends hashing and writes the digest's hexadecimal form (sha1_hex) into name.
void sink_cache_name(pack_sink* sink, char name[sha1_hex_size + 1]);

// From the next write on (the first, for a whole file), keeps the PE image checksum of
// everything written, the field at checksum_offset counted as zero.
void sink_sum_image(pack_sink* sink, uint64_t checksum_offset);

// Writes the checksum kept since sink_sum_image into its field, in the file already
// written, and goes back to the end. A failure is remembered in sink->failed.
void sink_store_image_checksum(pack_sink* sink);
