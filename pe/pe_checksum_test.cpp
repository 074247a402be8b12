#include "pe/pe_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(PeImageChecksum, FoldsCarriesSkipsItsFieldAndAddsTheSize) {
  struct sum_case {
    std::vector<uint8_t> bytes;
    uint64_t field;
    uint32_t expected;
  };
  const sum_case cases[] = {
      {{}, 64, 0},
      {{0x34, 0x12}, 64, 0x1234 + 2},
      {{0x34, 0x12, 0x01}, 64, 0x1235 + 3},  // an odd last byte is a word of its own
      // 0xffff + 0xffff folds to 0xffff, + 1 folds to 1.
      {{0xff, 0xff, 0xff, 0xff, 0x01}, 64, 1 + 5},
      // The field's four bytes count as zero, wherever it is.
      {{0x01, 0x00, 0xaa, 0xbb, 0xcc, 0xdd, 0x02, 0x00}, 2, 3 + 8},
      {{0xaa, 0xbb, 0xcc, 0xdd, 0x05, 0x00}, 0, 5 + 6},
  };
  for (const sum_case& c : cases) {
    EXPECT_EQ(pe_image_checksum(c.bytes, c.field), c.expected) << c.bytes.size();
    // In two pieces, split anywhere (inside a word, inside the field): the same.
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      pe_checksum_state s;
      pe_checksum_begin(&s, c.field);
      pe_checksum_update(&s, std::span(c.bytes).first(cut));
      pe_checksum_update(&s, std::span(c.bytes).subspan(cut));
      EXPECT_EQ(pe_checksum_end(&s), c.expected) << c.bytes.size() << " cut at " << cut;
    }
  }
}

TEST(PeImageChecksum, ManyPiecesOfAFileAsOne) {
  // A file of odd size with every byte value, fed one byte, then 3 bytes, at a time.
  std::vector<uint8_t> file(70001);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  uint32_t whole = pe_image_checksum(file, 0xd8);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
    pe_checksum_state s;
    pe_checksum_begin(&s, 0xd8);
    for (size_t at = 0; at < file.size(); at += piece)
      pe_checksum_update(&s, std::span(file).subspan(at, std::min(piece, file.size() - at)));
    EXPECT_EQ(pe_checksum_end(&s), whole) << piece;
  }
  // Folding at every word, the way the format describes it, gives the same value.
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    if (i >= 0xd8 && i < 0xdc) word = 0;
    sum += word;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  EXPECT_EQ(whole, static_cast<uint32_t>(sum + file.size()));
}

}  // namespace
