#include "tests/harness/pe_bytes.h"

#include <algorithm>

uint16_t get_le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

uint32_t get_le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(get_le16(b, at)) | static_cast<uint32_t>(get_le16(b, at + 2)) << 16;
}

void put_le16(std::string* b, size_t at, uint16_t value) {
  (*b)[at] = static_cast<char>(value & 0xFF);
  (*b)[at + 1] = static_cast<char>(value >> 8);
}

void put_le32(std::string* b, size_t at, uint32_t value) {
  put_le16(b, at, static_cast<uint16_t>(value & 0xFFFF));
  put_le16(b, at + 2, static_cast<uint16_t>(value >> 16));
}

uint32_t pe_offset(const std::string& image) { return image.size() < 64 ? 0 : get_le32(image, 60); }

size_t subsystem_offset(const std::string& image) {
  uint32_t pe = pe_offset(image);
  if (pe == 0 || image.size() < static_cast<size_t>(pe) + 94) return 0;
  return static_cast<size_t>(pe) + 92;
}

int subsystem_of(const std::string& image) {
  size_t at = subsystem_offset(image);
  return at == 0 ? -1 : get_le16(image, at);
}

bool section_holding(const std::string& image, size_t offset, size_t length, pe_section* out) {
  uint32_t pe = pe_offset(image);
  if (pe == 0 || image.size() < static_cast<size_t>(pe) + 24) return false;
  uint16_t count = get_le16(image, pe + 6);
  uint16_t optional_size = get_le16(image, pe + 20);
  size_t table = static_cast<size_t>(pe) + 24 + optional_size;
  for (uint16_t i = 0; i < count; i++) {
    size_t at = table + 40u * i;
    if (image.size() < at + 40) return false;
    pe_section s;
    s.name = image.substr(at, 8);
    s.name.resize(std::min(s.name.find('\0'), s.name.size()));
    s.virtual_size = get_le32(image, at + 8);
    s.raw_size = get_le32(image, at + 16);
    s.raw_offset = get_le32(image, at + 20);
    s.characteristics = get_le32(image, at + 36);
    if (offset >= s.raw_offset && offset + length <= static_cast<size_t>(s.raw_offset) + s.raw_size) {
      *out = s;
      return true;
    }
  }
  return false;
}

std::string make_pe(const pe_fixture& f) {
  size_t size = f.size ? f.size : static_cast<size_t>(f.pe_at) + 24 + f.optional_size;
  std::string b(size, '\0');
  for (size_t i = 0; i < size; i++) b[i] = static_cast<char>(0x11 + 7 * i);
  auto put_text = [&](size_t at, const std::string& text) {
    for (size_t i = 0; i < text.size() && at + i < size; i++) b[at + i] = text[i];
  };
  put_text(0, f.dos_magic);
  if (size >= 64) put_le32(&b, 60, f.pe_at);
  size_t pe = f.pe_at;
  put_text(pe, f.signature);
  if (pe + 22 <= size) put_le16(&b, pe + 20, f.optional_size);
  if (pe + 26 <= size) put_le16(&b, pe + 24, f.magic);
  if (pe + 94 <= size) put_le16(&b, pe + 92, f.subsystem);
  return b;
}
