/*
 * Fills the 58-byte archive trailer in place: the 40-byte cache name, then the zero-led "CACHE"
 * marker at 40, the length at 46 and the tag at 50, with no terminator after it.
 */
#include "tools/qirpack/trailer.h"

#include <cstring>

namespace {

constexpr uint8_t marker[6] = {0, 'C', 'A', 'C', 'H', 'E'};
constexpr char tag[] = "\nQIR.pm\n";

}  // namespace

void make_trailer(const char cache_name[cache_name_size], uint32_t appended_size,
                  uint8_t out[archive_trailer_size]) {
  std::memcpy(out, cache_name, cache_name_size);
  std::memcpy(out + cache_name_size, marker, sizeof marker);
  // Most significant byte first: 0x01020304 becomes 01 02 03 04.
  out[46] = static_cast<uint8_t>(appended_size >> 24);
  out[47] = static_cast<uint8_t>(appended_size >> 16);
  out[48] = static_cast<uint8_t>(appended_size >> 8);
  out[49] = static_cast<uint8_t>(appended_size);
  std::memcpy(out + 50, tag, 8);
}

