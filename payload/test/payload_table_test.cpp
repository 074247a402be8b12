/*
 * Checks the generated payload table against fixture files whose sizes QIR_FIXTURE_SIZES lists:
 * names and sizes record by record in that order, chunk counts and lengths for chosen sizes, and
 * each record's chunks joined equal to its fixture's bytes. Records are matched to sizes by index,
 * so the table must hold the files in the order of the sizes.
 */
#include "payload/payload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint64_t sizes[] = {QIR_FIXTURE_SIZES};

// A missing or unreadable file gives an empty vector, which the size assertion of
// ChunksReadBackAsTheFiles then reports.
std::vector<uint8_t> read_fixture(uint64_t size) {
  std::string path = std::string(QIR_FIXTURE_DIR) + "/fixture_" + std::to_string(size) + ".bin";
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// Counts the entries before the closing one of length 0; a record of size 0 counts 0, its closing
// entry being chunks[0].
uint64_t chunk_count(const payload_record& r) {
  uint64_t n = 0;
  while (r.chunks[n].length != 0) n++;
  return n;
}

TEST(PayloadTable, RecordsFollowTheFileOrderAndCloseWithZeros) {
  size_t i = 0;
  for (; qir_payload_table[i].name; i++) {
    ASSERT_LT(i, std::size(sizes));
    EXPECT_EQ(qir_payload_table[i].name, "file-" + std::to_string(sizes[i]) + ".dll");
    EXPECT_EQ(qir_payload_table[i].size, sizes[i]);
  }
  EXPECT_EQ(i, std::size(sizes));
  EXPECT_EQ(qir_payload_table[i].size, 0u);
  EXPECT_EQ(qir_payload_table[i].chunks, nullptr);
}

// Each case is a size, its chunk count and its last chunk's length: 1016320 bytes is 33 full
// chunks of 30000 (990000) and 26320 more, so 34 chunks.
TEST(PayloadTable, ChunkCountsOfTheDeliveredSizes) {
  struct {
    uint64_t size, chunks, last;
  } cases[] = {
      {0, 0, 0},         {1, 1, 1},         {30000, 1, 30000},    {30001, 2, 1},
      {57344, 2, 27344}, {80896, 3, 20896}, {1016320, 34, 26320}, {1710592, 58, 592},
  };
  for (const auto& c : cases) {
    const payload_record* r = nullptr;
    // The last record of that size is taken; when no record has it, the assertion below ends the
    // case.
    for (size_t i = 0; qir_payload_table[i].name; i++)
      if (qir_payload_table[i].size == c.size) r = &qir_payload_table[i];
    ASSERT_NE(r, nullptr) << c.size;
    uint64_t n = chunk_count(*r);
    EXPECT_EQ(n, c.chunks) << c.size;
    for (uint64_t k = 0; k + 1 < n; k++) EXPECT_EQ(r->chunks[k].length, payload_chunk_size) << c.size;
    if (n > 0) {
      uint64_t last = r->chunks[n - 1].length;
      EXPECT_GE(last, 1u);
      EXPECT_LE(last, payload_chunk_size);
      EXPECT_EQ(last, c.last) << c.size;
    }
    // chunks[n] is the closing entry, whose bytes must be nullptr.
    EXPECT_EQ(r->chunks[n].bytes, nullptr);
  }
}

TEST(PayloadTable, ChunksReadBackAsTheFiles) {
  for (size_t i = 0; qir_payload_table[i].name; i++) {
    const payload_record& r = qir_payload_table[i];
    std::vector<uint8_t> want = read_fixture(sizes[i]);
    ASSERT_EQ(want.size(), sizes[i]);
    std::vector<uint8_t> got;
    for (const payload_chunk* c = r.chunks; c->length; c++) got.insert(got.end(), c->bytes, c->bytes + c->length);
    EXPECT_EQ(got.size(), r.size);
    EXPECT_TRUE(got == want) << r.name;
  }
}

}  // namespace
