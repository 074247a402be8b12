// The archive trailer that ends a packed executable or a .qir archive.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t archive_trailer_size = 58;
constexpr size_t cache_name_size = 40;
// Bytes of the trailer in front of its length field: cache name and marker.
constexpr size_t trailer_head_size = 46;

// Writes the trailer: cache_name (40 characters), a zero byte and "CACHE", appended_size
// as a big-endian 32-bit count, then "\nQIR.pm\n". appended_size counts everything
// after the launcher image up to and including the marker.
void make_trailer(const char cache_name[cache_name_size], uint32_t appended_size,
                  uint8_t out[archive_trailer_size]);

