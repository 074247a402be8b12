// Where a cold start reads the payload's bytes from: memory, or for a large file the
// launcher's own file.
//
// The payload lies in the image's read-only data, so it can be written straight from
// memory; but then every page of it is touched for the first time, a fault each. Under
// Wine that costs three times as much as reading the file when the system's cached
// pages of the launcher were written rather than read (a fresh download or copy): 85 ms
// against 28 ms for 100 MiB, measured here. Reading the file into one buffer costs the
// same either way, but the buffer's own first use costs about what faulting in a few
// MiB of payload does, so only runs of payload_source_minimum bytes and more are read
// from the file. The file is used only when its headers describe this very image;
// otherwise, and for whatever cannot be read from it, the bytes come from memory, which
// are always right. The payload's bytes are included as they are and carry no fixups,
// so they equal the file's wherever the image was loaded.
#pragma once

#include "payload/payload_runs.h"
#include "private_file/private_file.h"

#include <cstddef>
#include <cstdint>

// Runs shorter than this are written from memory.
constexpr uint64_t payload_source_minimum = uint64_t{8} << 20;
// Bytes read from the file per call (the buffer's size): measured fastest here, where
// pieces of 256 KiB, 2 MiB and 4 MiB, or a second thread reading one piece ahead, all
// made a cold start of a 100 MiB payload slower.
constexpr size_t payload_source_piece = size_t{1} << 20;

// Opens path as the file to read the payload from, in place of any opened before. 0; -1
// when it cannot be opened or its headers are not this image's, and memory is used.
int open_payload_source(const wchar_t* path);

// Appends run's bytes (which lie in this image) to w. The first run of at least
// payload_source_minimum bytes after a close opens the file this program was loaded
// from, unless open_payload_source opened one. What private_write_bytes returns.
int write_payload_run(private_write* w, const payload_run& run);

// Closes the file and frees the buffer.
void close_payload_source();
