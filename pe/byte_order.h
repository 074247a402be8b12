// Fixed-width fields in file formats, whatever the host's byte order: little-endian as
// PE images, resources and icons store them, big-endian as the archive trailer does.
// The pointer forms read and write at p; the span forms at an offset the caller has
// checked to lie inside the span.
#pragma once

#include <cstdint>
#include <span>

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t load_le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t load_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

inline uint16_t le16(std::span<const uint8_t> bytes, uint64_t at) { return load_le16(&bytes[at]); }

inline uint32_t le32(std::span<const uint8_t> bytes, uint64_t at) { return load_le32(&bytes[at]); }

inline void put16(std::span<uint8_t> bytes, uint64_t at, uint16_t v) { store_le16(&bytes[at], v); }

inline void put32(std::span<uint8_t> bytes, uint64_t at, uint32_t v) { store_le32(&bytes[at], v); }
