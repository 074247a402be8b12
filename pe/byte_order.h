// Little-endian fields of a PE image, read from and written to a byte span. The caller
// has checked that the field lies inside the span.
#pragma once

#include <cstdint>
#include <span>

inline uint16_t le16(std::span<const uint8_t> bytes, uint64_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline uint32_t le32(std::span<const uint8_t> bytes, uint64_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

inline void put16(std::span<uint8_t> bytes, uint64_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void put32(std::span<uint8_t> bytes, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
