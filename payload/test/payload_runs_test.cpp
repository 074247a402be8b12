#include "payload/payload_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The runs of a chunk list, as offsets into `base` and lengths.
std::vector<std::pair<long, uint64_t>> runs_of(const payload_chunk* list, const uint8_t* base) {
  std::vector<std::pair<long, uint64_t>> out;
  payload_run run;
  const payload_chunk* c = list;
  while (next_payload_run(&c, &run)) out.push_back({static_cast<long>(run.bytes - base), run.length});
  EXPECT_EQ(c->length, 0u);  // stops on the closing entry
  EXPECT_EQ(run.bytes, nullptr);
  EXPECT_EQ(run.length, 0u);
  return out;
}

TEST(PayloadRuns, ChunksBackToBackJoinAndAGapOrAStepBackSplits) {
  static uint8_t b[100];
  struct {
    const char* what;
    std::vector<payload_chunk> chunks;  // without the closing entry
    std::vector<std::pair<long, uint64_t>> runs;
  } cases[] = {
      {"empty", {}, {}},
      {"one chunk", {{7, b + 3}}, {{3, 7}}},
      {"back to back", {{10, b}, {10, b + 10}, {5, b + 20}}, {{0, 25}}},
      {"a gap", {{10, b}, {10, b + 11}, {4, b + 21}}, {{0, 10}, {11, 14}}},
      {"a step back", {{10, b + 10}, {10, b}}, {{10, 10}, {0, 10}}},
      {"the same bytes twice", {{10, b}, {10, b}}, {{0, 10}, {0, 10}}},
  };
  for (auto& c : cases) {
    c.chunks.push_back({0, nullptr});
    EXPECT_EQ(runs_of(c.chunks.data(), b), c.runs) << c.what;
  }
}

// The generated table lays each file's chunks back to back: one run per file, holding
// the file's bytes (the table test reads the same files chunk by chunk).
TEST(PayloadRuns, EachFileOfAGeneratedTableIsOneRun) {
  for (size_t i = 0; qir_payload_table[i].name; i++) {
    const payload_record& r = qir_payload_table[i];
    const payload_chunk* c = r.chunks;
    payload_run run;
    if (r.size == 0) {
      EXPECT_FALSE(next_payload_run(&c, &run)) << r.name;
      continue;
    }
    ASSERT_TRUE(next_payload_run(&c, &run)) << r.name;
    EXPECT_EQ(run.bytes, r.chunks[0].bytes) << r.name;
    EXPECT_EQ(run.length, r.size) << r.name;
    EXPECT_FALSE(next_payload_run(&c, &run)) << r.name;
  }
}

}  // namespace
