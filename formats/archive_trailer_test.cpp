#include "formats/archive_trailer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "formats/trailer_lookup.h"

namespace {

const char name40[] = "0123456789abcdef0123456789abcdef01234567";

TEST(ArchiveTrailer, LayoutIsNameMarkerBigEndianLengthTag) {
  uint8_t out[trailer_size];
  write_trailer(name40, 0x01020304, out);
  std::string expected = std::string(name40, 40) + std::string("\0CACHE", 6) + std::string("\x01\x02\x03\x04", 4) +
                         "\nQIR.pm\n";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), expected);
  EXPECT_TRUE(trailer_has_marker(out));
  EXPECT_TRUE(trailer_has_tag(out));
  EXPECT_EQ(trailer_length(out), 0x01020304u);
  char name[trailer_cache_name_size + 1];
  read_trailer_cache_name(out, name);
  EXPECT_STREQ(name, name40);
  // What the readers find: a trailer ending where the file ends.
  trailer_place place;
  ASSERT_EQ(look_up_trailer(memory_source(std::span<const uint8_t>(out, sizeof out)), &place), 0);
  EXPECT_EQ(place.end, sizeof out);
}

TEST(ArchiveTrailer, NameStopsAtItsFirstZeroByte) {
  uint8_t out[trailer_size];
  char short_name[40] = "abc";
  write_trailer(short_name, 46, out);
  char name[trailer_cache_name_size + 1];
  read_trailer_cache_name(out, name);
  EXPECT_STREQ(name, "abc");
}

TEST(ArchiveTrailer, MarkerAndTagAreExactlyTheirBytes) {
  uint8_t good[trailer_size];
  write_trailer(name40, 46, good);
  for (size_t i = 0; i < trailer_size; i++) {
    uint8_t b[trailer_size];
    std::memcpy(b, good, sizeof b);
    b[i] ^= 0x20;
    bool in_marker = i >= 40 && i < 46, in_tag = i >= 50;
    EXPECT_EQ(trailer_has_marker(b), !in_marker) << i;
    EXPECT_EQ(trailer_has_tag(b), !in_tag) << i;
  }
}

TEST(ArchiveTrailer, ArchiveSpanFromTheLength) {
  struct span_case {
    uint32_t length;
    uint64_t end;  // where the trailer ends in the file
    int status;
    uint64_t begin;
  };
  const span_case cases[] = {
      {46, 58, 0, 0},             // an empty .qir: nothing in front of the name
      {46 + 100, 158, 0, 0},      // a .qir of 100 archive bytes
      {46 + 100, 5158, 0, 5000},  // the same behind a 5000-byte launcher
      {46 + 101, 158, -1, 0},     // reaches in front of the file
      {45, 158, -1, 0},           // ends inside the name: no room for the name and marker
      {0xffffffff, 158, -1, 0},
  };
  for (const span_case& c : cases) {
    uint8_t t[trailer_size];
    write_trailer(name40, c.length, t);
    trailer_span s{};
    EXPECT_EQ(trailer_archive_span(t, c.end, &s), c.status) << c.length << " " << c.end;
    if (c.status == 0) {
      EXPECT_EQ(s.archive_begin, c.begin) << c.length;
      EXPECT_EQ(s.archive_end, c.end - 58) << c.length;
    }
  }
}

}  // namespace
