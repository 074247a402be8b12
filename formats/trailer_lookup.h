// Where a file's archive trailer lies when the file may be signed.
//
// Signing a packed executable appends a certificate table after the archive and its
// trailer, first padding the file with up to 7 zero bytes to a multiple of 8. So the
// trailer is looked for directly in front of a certificate table that ends the file
// (the security directory names it), and then, as for an unsigned file, in the last
// bytes of the file. Allocation-free: the caller supplies the reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/archive_trailer.h"

// Bytes read from the start of a file for its PE headers. A file whose headers do not
// fit in them counts as unsigned.
constexpr size_t lookup_header_block = 4096;
// At most this many zero bytes stand between a trailer and the certificate table.
constexpr size_t lookup_max_padding = 7;

// Reads exactly n bytes at offset into buffer: 0, or -1 on an error or a short read.
using read_at_fn = int (*)(void* context, uint64_t offset, void* buffer, size_t n);

struct byte_source {
  read_at_fn read_at;
  void* context;
  uint64_t size;  // the file's size in bytes
};

struct trailer_place {
  // Start of the certificate table that ends the file, or the file size when unsigned.
  uint64_t signature_start;
  // One past the trailer's last byte; for a file without a trailer, the file size.
  uint64_t end;
  // The trailer's 58 bytes when one was found.
  uint8_t bytes[trailer_size];
};

// Finds the trailer of the file that source reads: 0 with *out filled when the trailer
// marker is in place (trailer_has_marker), -1
// when the file carries none (out->signature_start and out->end are still set). Reads
// the header block and one block in front of the signature (or at the end), and a
// last block at the very end only when a signed file has no trailer before its table.
int look_up_trailer(const byte_source& source, trailer_place* out);

// A source over bytes in memory, which must outlive it.
byte_source memory_source(std::span<const uint8_t> bytes);
