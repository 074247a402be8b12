// The streaming digest against OpenSSL's SHA-1, on each compression path.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA_CTX is needed to resume from a set length
#include "sha1/sha1.h"
#include "tests/gtest/skip_check.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <sys/mman.h>

namespace {

using bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* d, size_t n = sha1_digest_size) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string reference(const bytes& data) {
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1 || len != sha1_digest_size)
    return "openssl failed";
  return hex(md);
}

bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  bytes v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// Feeds data in the piece sizes of `pieces`, used in turn; 0 stands for "all the rest".
std::string ours(const bytes& data, const std::vector<size_t>& pieces) {
  sha1_context ctx;
  sha1_init(&ctx);
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    size_t n = pieces[i % pieces.size()];
    if (n == 0 || n > data.size() - at) n = data.size() - at;
    sha1_update(&ctx, data.data() + at, static_cast<int32_t>(n));
    at += n;
  }
  uint8_t d[sha1_digest_size];
  sha1_final(&ctx, d);
  return hex(d);
}

const std::vector<std::vector<size_t>> piece_plans = {
    {0}, {1}, {63}, {65}, {32768}, {64}, {55, 1, 200, 7, 64, 3},
};

struct path_guard {
  int saved = sha1_active_path();
  ~path_guard() { sha1_use_path(saved); }
};

class Sha1VsOpenssl : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!sha1_blocks_of(GetParam()))
      GTEST_SKIP() << skip_processor_lacks << "the instructions of the " << sha1_path_name(GetParam()) << " path";
    ASSERT_EQ(sha1_use_path(GetParam()), 0);
  }
  path_guard guard_;
};

TEST_P(Sha1VsOpenssl, EveryShortLengthInEveryPiecePlan) {
  // Lengths 0..320 cover a fill of 55 and of 56..63 in the last block several times over.
  const bytes all = random_bytes(320, 1);
  for (size_t n = 0; n <= all.size(); ++n) {
    const bytes msg(all.begin(), all.begin() + static_cast<long>(n));
    const std::string want = reference(msg);
    for (const auto& plan : piece_plans) {
      ASSERT_EQ(ours(msg, plan), want) << "length " << n << ", first piece " << plan[0];
    }
  }
}

TEST_P(Sha1VsOpenssl, LargeInputsInEveryPiecePlan) {
  struct large_case {
    size_t size;
    uint32_t seed;
  };
  for (const large_case c : {large_case{(1u << 20) + 1, 2}, large_case{(1u << 20) + 63, 3},
                             large_case{3u * (1u << 20) + 13, 4}, large_case{(1u << 21) + 32768, 5}}) {
    const bytes msg = random_bytes(c.size, c.seed);
    const std::string want = reference(msg);
    for (const auto& plan : piece_plans) {
      EXPECT_EQ(ours(msg, plan), want) << "size " << c.size << ", first piece " << plan[0];
    }
  }
}

TEST_P(Sha1VsOpenssl, RandomPieceSizes) {
  std::mt19937 gen(99);
  const bytes msg = random_bytes(200000, 6);
  for (int round = 0; round < 20; ++round) {
    std::vector<size_t> plan(37);
    const size_t top = round % 2 ? 200 : 70000;
    for (size_t& p : plan) p = 1 + gen() % top;
    EXPECT_EQ(ours(msg, plan), reference(msg)) << "round " << round;
  }
}

TEST_P(Sha1VsOpenssl, PaddingUsesOneBlockUpTo55AndTwoFrom56) {
  // After sha1_final the buffer holds the last block compressed: for a fill below 56
  // the 0x80 marker sits in it at the fill, else it is the extra block of zeros.
  const bytes all = random_bytes(64 * 3 + 63, 7);
  for (size_t n = 64 * 3; n < all.size(); ++n) {
    const bytes msg(all.begin(), all.begin() + static_cast<long>(n));
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, msg.data(), static_cast<int32_t>(n));
    const int k = ctx.fill;
    ASSERT_EQ(k, static_cast<int>(n % 64));
    uint8_t d[sha1_digest_size];
    sha1_final(&ctx, d);
    EXPECT_EQ(hex(d), reference(msg)) << "length " << n;
    const uint64_t bits = uint64_t{n} * 8;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(ctx.buffer[56 + i], static_cast<uint8_t>(bits >> (56 - 8 * i))) << "length byte " << i;
    if (k < 56) {
      EXPECT_EQ(ctx.buffer[k], 0x80) << "fill " << k;
      for (int i = k + 1; i < 56; ++i) EXPECT_EQ(ctx.buffer[i], 0) << "fill " << k << ", byte " << i;
    } else {
      for (int i = 0; i < 56; ++i) EXPECT_EQ(ctx.buffer[i], 0) << "fill " << k << ", byte " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Sha1VsOpenssl, ::testing::Values(sha1_path_portable, sha1_path_shani, sha1_path_ssse3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(sha1_path_name(info.param));
                         });

TEST(Sha1Update, ZeroBytesChangeNothing) {
  const bytes msg = random_bytes(200, 8);
  for (int32_t fill : {0, 1, 55, 56, 63, 64, 130}) {
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, msg.data(), fill);
    sha1_context before;
    std::memcpy(&before, &ctx, sizeof ctx);
    sha1_update(&ctx, msg.data() + fill, 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << "after " << fill << " bytes";
    sha1_update(&ctx, nullptr, 0);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << "after " << fill << " bytes, null data";
  }
}

TEST(Sha1Update, LengthCountsBitsInTwoHalves) {
  sha1_context ctx;
  sha1_init(&ctx);
  const bytes msg = random_bytes(100000, 9);
  uint64_t total = 0;
  for (int32_t n : {0, 1, 63, 64, 65, 99871}) {
    sha1_update(&ctx, msg.data(), n);
    total += static_cast<uint64_t>(n);
    EXPECT_EQ(ctx.count[0], static_cast<uint32_t>(total * 8));
    EXPECT_EQ(ctx.count[1], static_cast<uint32_t>((total * 8) >> 32));
    EXPECT_EQ(ctx.fill, static_cast<int32_t>(total % 64));
  }
}

TEST(Sha1Update, OneHugePieceAddsItsTopBitsToTheHighHalf) {
  // 2^29 + 3 bytes in one call: eight times that no longer fits in the low half. Zero
  // pages mapped for reading cost no memory.
  const size_t huge = (size_t{1} << 29) + 3;
  void* map = mmap(nullptr, huge, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* zeros = static_cast<const uint8_t*>(map);
  const bytes head = random_bytes(100, 12);

  sha1_context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, head.data(), 100);
  sha1_update(&ctx, zeros, static_cast<int32_t>(huge));
  const uint64_t bits = (100 + uint64_t{huge}) * 8;
  EXPECT_EQ(ctx.count[0], static_cast<uint32_t>(bits));
  EXPECT_EQ(ctx.count[1], static_cast<uint32_t>(bits >> 32));
  uint8_t got[sha1_digest_size];
  sha1_final(&ctx, got);

  EVP_MD_CTX* ref = EVP_MD_CTX_new();
  uint8_t want[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  ASSERT_EQ(EVP_DigestInit_ex(ref, EVP_sha1(), nullptr), 1);
  EVP_DigestUpdate(ref, head.data(), head.size());
  EVP_DigestUpdate(ref, zeros, huge);
  ASSERT_EQ(EVP_DigestFinal_ex(ref, want, &len), 1);
  EVP_MD_CTX_free(ref);
  munmap(map, huge);
  EXPECT_EQ(hex(got), hex(want));
}

// Our context and OpenSSL's, both resumed from the same midway point with a length
// chosen near a wrap of the low half (or of the whole count), then fed the same tail.
struct resume_case {
  uint32_t low;
  uint32_t high;
  int32_t tail;
};

TEST(Sha1Update, LowHalfWrapCarriesIntoHighHalf) {
  const bytes prefix = random_bytes(64 * 5 + 40, 10);
  const bytes tail = random_bytes(5000, 11);
  const resume_case cases[] = {
      {static_cast<uint32_t>(prefix.size() * 8), 0, 5000},  // no wrap: a real midway point
      {0xffffff40u, 0, 1},                                  // 8 bits short of the wrap: none yet
      {0xffffff40u, 0, 24},                                 // lands exactly on 2^32
      {0xffffff40u, 0, 5000},                               // crosses it
      {0xfffffd40u, 7, 5000},                               // carries into a high half already set
      {0xffffff40u, 0xffffffffu, 5000},                     // the whole 64-bit count wraps
  };
  for (const resume_case& c : cases) {
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, prefix.data(), static_cast<int32_t>(prefix.size()));
    ASSERT_EQ(ctx.fill, 40);
    // Each chosen low half keeps the fill at 40 bytes, as the buffer has.
    ASSERT_EQ((c.low >> 3) & 63u, 40u);
    ctx.count[0] = c.low;
    ctx.count[1] = c.high;

    SHA_CTX ref;
    ref.h0 = ctx.state[0];
    ref.h1 = ctx.state[1];
    ref.h2 = ctx.state[2];
    ref.h3 = ctx.state[3];
    ref.h4 = ctx.state[4];
    ref.Nl = c.low;
    ref.Nh = c.high;
    std::memcpy(ref.data, ctx.buffer, sizeof ref.data);
    ref.num = static_cast<unsigned>(ctx.fill);

    sha1_update(&ctx, tail.data(), c.tail);
    const uint64_t bits = ((uint64_t{c.high} << 32) | c.low) + uint64_t(c.tail) * 8;
    EXPECT_EQ(ctx.count[0], static_cast<uint32_t>(bits)) << std::hex << c.low << " " << c.high;
    EXPECT_EQ(ctx.count[1], static_cast<uint32_t>(bits >> 32)) << std::hex << c.low << " " << c.high;

    SHA1_Update(&ref, tail.data(), static_cast<size_t>(c.tail));
    uint8_t want[sha1_digest_size], got[sha1_digest_size];
    SHA1_Final(want, &ref);
    sha1_final(&ctx, got);
    EXPECT_EQ(hex(got), hex(want)) << std::hex << c.low << " " << c.high << std::dec << " +" << c.tail;
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(ctx.buffer[56 + i], static_cast<uint8_t>(bits >> (56 - 8 * i))) << "length byte " << i;
  }
}

}  // namespace
