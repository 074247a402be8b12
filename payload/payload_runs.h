// Reading the payload table in runs: the chunks of a file that lie back to back in
// memory, joined. The generated table cuts every file into small chunks, but their
// bytes follow one another; writing a file one chunk per call costs a system call per
// payload_chunk_size bytes, and each call but the first starts in the middle of a page
// of the file.
#pragma once

#include "payload/payload.h"

#include <cstdint>

struct payload_run {
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
};

// The run that starts at *chunk, which then points past it. Returns false, with an
// empty run, at the closing entry.
bool next_payload_run(const payload_chunk** chunk, payload_run* run);
