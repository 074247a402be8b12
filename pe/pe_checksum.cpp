// Folding is deferred: a 64-bit sum of 16-bit words cannot overflow below 2^48 words,
// and one's-complement addition gives the same result folded now or at the end.
#include "pe/pe_checksum.h"

void pe_checksum_begin(pe_checksum_state* s, uint64_t checksum_offset) {
  s->checksum_offset = checksum_offset;
  s->length = 0;
  s->sum = 0;
  s->pending = 0;
}

void pe_checksum_update(pe_checksum_state* s, std::span<const uint8_t> bytes) {
  uint64_t at = s->length;
  uint64_t field = s->checksum_offset;
  for (size_t i = 0; i < bytes.size(); ++i, ++at) {
    uint8_t b = at >= field && at - field < 4 ? 0 : bytes[i];
    if ((at & 1) == 0) {
      s->pending = b;
    } else {
      s->sum += s->pending | (uint32_t{b} << 8);
    }
  }
  s->length = at;
}

uint32_t pe_checksum_end(const pe_checksum_state* s) {
  uint64_t sum = s->sum;
  if (s->length & 1) sum += s->pending;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum + s->length);
}

uint32_t pe_image_checksum(std::span<const uint8_t> file, uint64_t checksum_offset) {
  pe_checksum_state s;
  pe_checksum_begin(&s, checksum_offset);
  pe_checksum_update(&s, file);
  return pe_checksum_end(&s);
}
