/*
 * Checks that make_trailer produces the exact byte layout, then that look_up_trailer, reading
 * those bytes from memory, finds a trailer ending at the buffer's end.
 */
#include "tools/qirpack/trailer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pe/trailer_lookup.h"

namespace {

TEST(Trailer, LayoutIsNameMarkerBigEndianLengthTag) {
  const char name[] = "0123456789abcdef0123456789abcdef01234567";
  uint8_t out[archive_trailer_size];
  make_trailer(name, 0x01020304, out);
  // The name literal has 40 characters plus a terminator; only the 40 are copied, so the
  // expectation takes exactly 40.
  std::string expected = std::string(name, 40) + std::string("\0CACHE", 6) +
                         std::string("\x01\x02\x03\x04", 4) + "\nQIR.pm\n";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), expected);
  // What the readers find: a trailer ending where the file ends.
  trailer_place place;
  ASSERT_EQ(look_up_trailer(memory_source(std::span<const uint8_t>(out, sizeof out)), &place), 0);
  EXPECT_EQ(place.end, sizeof out);
}

}  // namespace
