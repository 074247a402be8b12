// Throughput of the digest as the cache-name code drives it (a 1 MiB file handed over in
// 32768-byte reads, init to final), next to OpenSSL's SHA-1 measured in the same run.
// Ends with paired figures and the line "sha1 32KiB: ours ..., openssl ..., ratio R"
// (R above 1: ours is faster), for the path the launcher would use on this processor.
// For a processor without SHA instructions, run it with OPENSSL_ia32cap=":~0x20000000":
// OpenSSL then leaves them out too, and "ours_ssse3 / openssl" compares the paths such
// a processor takes.
#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Update is OpenSSL's most direct entry point
#include "sha1/sha1.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <time.h>

namespace {

constexpr size_t message_size = 1u << 20;
constexpr size_t piece_size = 32768;

const std::vector<uint8_t>& message() {
  static const std::vector<uint8_t> m = [] {
    std::vector<uint8_t> v(message_size);
    uint32_t x = 12345;
    for (uint8_t& b : v) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 24);
    }
    return v;
  }();
  return m;
}

// Each contender digests the whole message; all must give the same digest.
using digest_fn = void (*)(uint8_t out[sha1_digest_size]);

// What the launcher does, on the path chosen for this processor.
void digest_ours(uint8_t out[sha1_digest_size]) {
  const std::vector<uint8_t>& m = message();
  sha1_context ctx;
  sha1_init(&ctx);
  for (size_t at = 0; at < m.size(); at += piece_size)
    sha1_update(&ctx, m.data() + at, static_cast<int32_t>(piece_size));
  sha1_final(&ctx, out);
}

// The same on one path: without SSSE3, and with SSSE3 but no SHA instructions.
void digest_on_path(int path, uint8_t out[sha1_digest_size]) {
  const int saved = sha1_active_path();
  sha1_use_path(path);
  digest_ours(out);
  sha1_use_path(saved);
}
void digest_ours_portable(uint8_t out[sha1_digest_size]) { digest_on_path(sha1_path_portable, out); }
void digest_ours_ssse3(uint8_t out[sha1_digest_size]) { digest_on_path(sha1_path_ssse3, out); }

// Every block copied into the buffer and compressed by its own sha1_transform call, the
// state going through the context between blocks: what sha1_update would cost without
// handing all whole blocks to the compression at once.
void digest_per_block_calls(uint8_t out[sha1_digest_size]) {
  const std::vector<uint8_t>& m = message();
  sha1_context ctx;
  sha1_init(&ctx);
  for (size_t at = 0; at < m.size(); at += 64) {
    std::memcpy(ctx.buffer, m.data() + at, 64);
    sha1_transform(&ctx);
  }
  ctx.count[0] = static_cast<uint32_t>(m.size() * 8);
  sha1_final(&ctx, out);
}

// Whole blocks compressed where they lie, never copied into the buffer: what the copy
// in sha1_update costs.
void digest_in_place(uint8_t out[sha1_digest_size]) {
  const std::vector<uint8_t>& m = message();
  const sha1_blocks_fn blocks = sha1_blocks_of(sha1_active_path());
  sha1_context ctx;
  sha1_init(&ctx);
  for (size_t at = 0; at < m.size(); at += piece_size) blocks(ctx.state, m.data() + at, piece_size / 64, nullptr);
  ctx.count[0] = static_cast<uint32_t>(m.size() * 8);
  sha1_final(&ctx, out);
}

void digest_openssl_sha1(uint8_t out[sha1_digest_size]) {
  const std::vector<uint8_t>& m = message();
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  for (size_t at = 0; at < m.size(); at += piece_size) SHA1_Update(&ctx, m.data() + at, piece_size);
  SHA1_Final(out, &ctx);
}

void digest_openssl_evp(uint8_t out[sha1_digest_size]) {
  const std::vector<uint8_t>& m = message();
  static EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned len = 0;
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (size_t at = 0; at < m.size(); at += piece_size) EVP_DigestUpdate(ctx, m.data() + at, piece_size);
  EVP_DigestFinal_ex(ctx, out, &len);
}

struct contender {
  const char* name;
  digest_fn fn;
  std::vector<double> seconds;  // one per paired round
};

// Indices into the table below, used for the summary.
enum { c_ours, c_portable, c_ssse3, c_openssl_sha1, c_openssl_evp, c_per_block, c_in_place };

std::vector<contender> contenders() {
  return {{"ours", digest_ours, {}},
          {"ours_portable", digest_ours_portable, {}},
          {"ours_ssse3", digest_ours_ssse3, {}},
          {"openssl_SHA1_Update", digest_openssl_sha1, {}},
          {"openssl_EVP", digest_openssl_evp, {}},
          {"ours_per_block_calls", digest_per_block_calls, {}},
          {"ours_in_place", digest_in_place, {}}};
}

void bench_digest(benchmark::State& st, digest_fn fn) {
  uint8_t d[sha1_digest_size];
  for (auto _ : st) {
    fn(d);
    benchmark::DoNotOptimize(d);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * message_size));
}

// Paired rounds: each round digests the message once with every contender, in an order
// that rotates, timing each by this thread's CPU clock. On a shared machine load swings
// over seconds; figures taken one benchmark after the other (the table above) then
// differ by more than the contenders do, while the median ratio within rounds holds.
double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Returns 0, or -1 when a contender gives a different digest.
int run_paired(std::vector<contender>& cs, int rounds) {
  uint8_t first[sha1_digest_size], d[sha1_digest_size];
  cs[0].fn(first);
  for (contender& c : cs) {
    c.fn(d);  // also warms caches and OpenSSL's lazy set-up
    if (std::memcmp(d, first, sha1_digest_size) != 0) {
      std::printf("%s gives a different digest\n", c.name);
      return -1;
    }
  }
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < cs.size(); ++k) {
      contender& c = cs[(k + static_cast<size_t>(r)) % cs.size()];
      const double t0 = thread_seconds();
      c.fn(d);
      benchmark::DoNotOptimize(d);
      c.seconds.push_back(thread_seconds() - t0);
    }
  }
  return 0;
}

// Median over rounds of (time of b) / (time of a): above 1 when a is faster.
double ratio(const contender& a, const contender& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.seconds.size(); ++i) r.push_back(b.seconds[i] / a.seconds[i]);
  return median(r);
}

double mb_per_s(const contender& c) { return static_cast<double>(message_size) / median(c.seconds) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  const int launcher_path = sha1_active_path();
  std::vector<contender> cs = contenders();
  for (const contender& c : cs) benchmark::RegisterBenchmark(c.name, bench_digest, c.fn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const int rounds = 401;
  if (run_paired(cs, rounds) != 0) return 1;
  std::printf("\nprocessor %s SHA instructions; \"ours\" is the %s path\n", sha1_cpu_has_shani() ? "has" : "lacks",
              sha1_path_name(launcher_path));
  std::printf("paired, %d rounds of a 1 MiB digest in 32 KiB pieces, medians (MB = 10^6 bytes):\n", rounds);
  for (const contender& c : cs) std::printf("  %-22s %8.1f MB/s\n", c.name, mb_per_s(c));

  // The faster of OpenSSL's two entry points is the one to beat.
  const contender& ossl = median(cs[c_openssl_sha1].seconds) <= median(cs[c_openssl_evp].seconds) ? cs[c_openssl_sha1]
                                                                                                  : cs[c_openssl_evp];
  auto print_ratio = [&](const contender& a, const contender& b) {
    char label[64];
    std::snprintf(label, sizeof label, "%s / %s", a.name, b.name);
    std::printf("  %-40s ratio %.3f\n", label, ratio(a, b));
  };
  print_ratio(cs[c_ours], cs[c_openssl_evp]);
  print_ratio(cs[c_portable], ossl);
  print_ratio(cs[c_ssse3], ossl);
  print_ratio(cs[c_ours], cs[c_per_block]);
  print_ratio(cs[c_ours], cs[c_in_place]);
  std::printf("sha1 32KiB: ours %.1f MB/s, openssl %.1f MB/s (%s), ratio %.3f\n", mb_per_s(cs[c_ours]), mb_per_s(ossl),
              ossl.name, ratio(cs[c_ours], ossl));
  return 0;
}
