#include "tools/qirpack/trailer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Trailer, LayoutIsNameMarkerBigEndianLengthTag) {
  const char name[] = "0123456789abcdef0123456789abcdef01234567";
  uint8_t out[archive_trailer_size];
  make_trailer(name, 0x01020304, out);
  std::string expected = std::string(name, 40) + std::string("\0CACHE", 6) +
                         std::string("\x01\x02\x03\x04", 4) + "\nQIR.pm\n";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), expected);
  EXPECT_TRUE(ends_with_trailer_marker(out, sizeof out));
}

TEST(Trailer, MarkerTestLooksAtExactlyTheSixBytesAt18FromTheEnd) {
  std::string data = std::string(30, 'x') + std::string("\0CACHE", 6) + std::string(12, 'y');
  const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());
  EXPECT_TRUE(ends_with_trailer_marker(p, data.size()));
  EXPECT_FALSE(ends_with_trailer_marker(p, data.size() - 1));
  EXPECT_TRUE(ends_with_trailer_marker(p + 30, 18));
  EXPECT_FALSE(ends_with_trailer_marker(p + 31, 17));
  std::string lower = data;
  lower[31] = 'c';
  EXPECT_FALSE(
      ends_with_trailer_marker(reinterpret_cast<const uint8_t*>(lower.data()), lower.size()));
  std::string nonzero = data;
  nonzero[30] = ' ';
  EXPECT_FALSE(
      ends_with_trailer_marker(reinterpret_cast<const uint8_t*>(nonzero.data()), nonzero.size()));
}

}  // namespace
