// Known SHA-1 digests on each compression path. Needs no reference library, so it runs
// in the Windows build (under Wine) as well as natively.
#include "sha1/sha1.h"
#include "tests/gtest/skip_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The digest's text, as published digests are written.
std::string hex(const uint8_t digest[sha1_digest_size]) {
  char out[sha1_hex_size + 1];
  sha1_hex(digest, out);
  return out;
}

// Digest of data fed in pieces of at most `piece` bytes.
std::string digest_in_pieces(const std::vector<uint8_t>& data, size_t piece) {
  sha1_context ctx;
  sha1_init(&ctx);
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t n = data.size() - at < piece ? data.size() - at : piece;
    sha1_update(&ctx, data.data() + at, static_cast<int32_t>(n));
  }
  uint8_t digest[sha1_digest_size];
  sha1_final(&ctx, digest);
  return hex(digest);
}

std::vector<uint8_t> bytes_of(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// 1 MiB + 7 bytes; its digest was taken with sha1sum.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + (i >> 11));
  return v;
}

struct known_case {
  const char* name;
  std::vector<uint8_t> message;
  const char* digest;
};

std::vector<known_case> known_cases() {
  return {
      {"empty", {}, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", bytes_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448 bits", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"896 bits",
       bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
                "nopqrsmnopqrstnopqrstu"),
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"million a", std::vector<uint8_t>(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"pattern", pattern(1048576 + 7), "cb0621e58219bff1b6a1e6b8c18a97a8c339e600"},
  };
}

// Puts the path in use back when a test ends, however it ends.
struct path_guard {
  int saved = sha1_active_path();
  ~path_guard() { sha1_use_path(saved); }
};

// Runs each test on one compression path.
class Sha1Known : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!sha1_blocks_of(GetParam()))
      GTEST_SKIP() << skip_processor_lacks << "the instructions of the " << sha1_path_name(GetParam()) << " path";
    ASSERT_EQ(sha1_use_path(GetParam()), 0);
    ASSERT_EQ(sha1_active_path(), GetParam());
  }
  path_guard guard_;
};

TEST_P(Sha1Known, DigestsMatchPublishedValuesInAnyPieceSize) {
  for (const known_case& c : known_cases()) {
    const size_t whole = c.message.empty() ? 1 : c.message.size();
    for (size_t piece : {whole, size_t{1}, size_t{63}, size_t{65}, size_t{32768}}) {
      EXPECT_EQ(digest_in_pieces(c.message, piece), c.digest) << c.name << ", pieces of " << piece;
    }
  }
}

TEST_P(Sha1Known, BlocksFunctionAgreesWithTransform) {
  // Many blocks in one call, read in place or through a buffer, end in the same state
  // as one sha1_transform per block.
  const std::vector<uint8_t> data = pattern(64 * 37);
  sha1_context ctx;
  sha1_init(&ctx);
  for (int b = 0; b < 37; ++b) {
    std::memcpy(ctx.buffer, data.data() + 64 * b, 64);
    sha1_transform(&ctx);
  }
  for (bool through_buffer : {false, true}) {
    uint32_t state[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
    uint8_t buffer[64] = {};
    uint8_t* via = through_buffer ? buffer : nullptr;
    sha1_blocks_of(GetParam())(state, data.data(), 37, via);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(state[i], ctx.state[i]) << "word " << i << ", buffer " << through_buffer;
    if (through_buffer) {
      EXPECT_EQ(std::memcmp(buffer, data.data() + 64 * 36, 64), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1Known, ::testing::Values(sha1_path_portable, sha1_path_shani, sha1_path_ssse3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sha1_path_name(info.param));
                         });

TEST(Sha1Hex, TwoLowerCaseDigitsPerByteInOrderThenATerminator) {
  // Every byte value once, against printf's "%02x".
  for (unsigned first = 0; first < 256; first += sha1_digest_size) {
    uint8_t digest[sha1_digest_size];
    std::string expected;
    for (size_t i = 0; i < sha1_digest_size; ++i) {
      digest[i] = static_cast<uint8_t>(first + i);
      char two[3];
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      expected += two;
    }
    char out[sha1_hex_size + 2];
    std::memset(out, 'X', sizeof out);
    sha1_hex(digest, out);
    EXPECT_EQ(std::string(out), expected);
    EXPECT_EQ(out[sha1_hex_size + 1], 'X') << "nothing written past the terminator";
  }
}

TEST(Sha1Paths, AllPathsAgreeOnEveryShortLength) {
  path_guard guard;
  const std::vector<uint8_t> data = pattern(320);
  for (int path : {sha1_path_shani, sha1_path_ssse3}) {
    if (!sha1_blocks_of(path)) continue;
    for (size_t n = 0; n <= data.size(); ++n) {
      const std::vector<uint8_t> msg(data.begin(), data.begin() + static_cast<long>(n));
      ASSERT_EQ(sha1_use_path(sha1_path_portable), 0);
      const std::string portable = digest_in_pieces(msg, 64);
      ASSERT_EQ(sha1_use_path(path), 0);
      EXPECT_EQ(digest_in_pieces(msg, 64), portable) << sha1_path_name(path) << ", length " << n;
    }
  }
}

TEST(Sha1Paths, UnknownPathIsRefused) {
  path_guard guard;
  const int before = sha1_active_path();
  EXPECT_EQ(sha1_use_path(7), -1);
  EXPECT_EQ(sha1_use_path(-1), -1);
  EXPECT_EQ(sha1_active_path(), before);
  if (!sha1_cpu_has_shani()) {
    EXPECT_EQ(sha1_use_path(sha1_path_shani), -1);
  }
  if (!sha1_cpu_has_ssse3()) {
    EXPECT_EQ(sha1_use_path(sha1_path_ssse3), -1);
  }
}

TEST(Sha1Paths, AutomaticChoiceIsTheFastestAvailable) {
  // Reported so that a Wine or CI log shows which path the launcher would use here.
  std::printf("sha1: processor %s SHA instructions, %s SSSE3\n", sha1_cpu_has_shani() ? "has" : "lacks",
              sha1_cpu_has_ssse3() ? "has" : "lacks");
  const int expected = sha1_cpu_has_shani()   ? sha1_path_shani
                       : sha1_cpu_has_ssse3() ? sha1_path_ssse3
                                              : sha1_path_portable;
  EXPECT_EQ(sha1_active_path(), expected);
}

}  // namespace
