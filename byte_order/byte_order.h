// Fixed-width fields in file formats, whatever the host's byte order: little-endian as
// PE images, resources, icons and zip archives store them, big-endian as the archive
// trailer does. Three kinds of access:
// - load_* and store_* read and write at a pointer;
// - le16/le32 read and put16/put32 overwrite at an offset the caller has checked to lie
//   inside a span;
// - append_le16/append_le32 add a field at the end of a growing buffer.
// Header-only: the loads and stores allocate nothing, for the launcher's use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

inline void append_le16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

inline void append_le32(std::vector<uint8_t>* out, uint32_t v) {
  append_le16(out, static_cast<uint16_t>(v));
  append_le16(out, static_cast<uint16_t>(v >> 16));
}
