// The image checksum of a PE file, as the loader, the linker and imagehlp's
// MapFileAndCheckSum compute it: the file's little-endian 16-bit words summed with
// end-around carry (the 4-byte checksum field counted as zero, an odd last byte as a
// word of its own), folded to 16 bits, plus the file's size. It covers the whole file,
// anything appended after the image included. Allocation-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A checksum over bytes handed over in pieces, in file order.
struct pe_checksum_state {
  uint64_t checksum_offset;  // file offset of the checksum field
  uint64_t length;           // bytes so far
  uint64_t sum;              // words so far, not yet folded
  uint8_t pending;           // the low byte of a word whose high byte has not come yet
};

void pe_checksum_begin(pe_checksum_state* s, uint64_t checksum_offset);
void pe_checksum_update(pe_checksum_state* s, std::span<const uint8_t> bytes);
uint32_t pe_checksum_end(const pe_checksum_state* s);

// The checksum of a whole file held in memory.
uint32_t pe_image_checksum(std::span<const uint8_t> file, uint64_t checksum_offset);
