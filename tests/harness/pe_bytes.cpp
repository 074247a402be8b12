/*
 * Reads and writes little-endian fields in file images held in strings, finds the section whose
 * raw data covers a byte range, and builds header fixtures for the PE tests.
 */
#include "tests/harness/pe_bytes.h"

#include "byte_order/byte_order.h"

uint16_t get_le16(const std::string& b, size_t at) { return le16(byte_span(b), at); }
uint32_t get_le32(const std::string& b, size_t at) { return le32(byte_span(b), at); }

void put_le16(std::string* b, size_t at, uint16_t value) {
  store_le16(reinterpret_cast<uint8_t*>(b->data() + at), value);
}

void put_le32(std::string* b, size_t at, uint32_t value) {
  store_le32(reinterpret_cast<uint8_t*>(b->data() + at), value);
}

bool section_holding(const std::string& image, size_t offset, size_t length, pe_section* out) {
  pe_headers h;
  if (pe_parse_headers(byte_span(image), &h) != pe_status::ok) return false;
  for (unsigned i = 0; i < h.section_count; i++) {
    pe_section s;
    if (pe_section_at(byte_span(image), h, i, &s) != 0) return false;
    // The whole range must fit in one section's raw data; the first match in header order wins.
    if (offset >= s.raw_offset && offset + length <= static_cast<size_t>(s.raw_offset) + s.raw_size) {
      *out = s;
      return true;
    }
  }
  return false;
}

std::string make_pe(const pe_fixture& f) {
  // Default size: pe_at 0x80 (128) + 24 + 240 = 392 bytes, the end of the optional header.
  size_t size = f.size ? f.size : static_cast<size_t>(f.pe_at) + 24 + f.optional_size;
  std::string b(size, '\0');
  for (size_t i = 0; i < size; i++) b[i] = static_cast<char>(0x11 + 7 * i);
  auto put_text = [&](size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size() && at + i < size; i++) b[at + i] = text[i];
  };
  put_text(0, f.dos_magic);
  // Each write checks its end against size, so a short fixture gets a cut header rather than an
  // overrun.
  if (size >= 64) put_le32(&b, 60, f.pe_at);
  size_t pe = f.pe_at;
  put_text(pe, f.signature);
  if (pe + 22 <= size) put_le16(&b, pe + 20, f.optional_size);
  if (pe + 26 <= size) put_le16(&b, pe + 24, f.magic);
  if (pe + pe_subsystem_from_signature + 2 <= size) put_le16(&b, pe + pe_subsystem_from_signature, f.subsystem);
  return b;
}
