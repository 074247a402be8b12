// SHA-1 compression with the x86 SHA instructions. Compiled for any x86-64 processor:
// only these functions are built for the extension, and they run only after the caller
// has checked the processor (sha1_cpu_has_shani).
#include "sha1/sha1.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>
#include <utility>

#define QIR_SHANI_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

struct shani_regs {
  __m128i abcd;  // a in the top lane, d in the bottom one
  __m128i e[2];  // e (top lane) for the next group, and the one after
  __m128i m[4];  // four groups of schedule words, each with its first word on top
};

// Steps 4g to 4g+3, and the part of the schedule that group g can advance. Word group
// g+1 is finished here (msg2), g+2 gets its xor term and g+3 its first half (msg1).
template <int G>
QIR_SHANI_TARGET inline __attribute__((always_inline)) void group(shani_regs& r) {
  constexpr int cur = G & 1;
  if constexpr (G == 0) {
    r.e[cur] = _mm_add_epi32(r.e[cur], r.m[0]);
  } else {
    r.e[cur] = _mm_sha1nexte_epu32(r.e[cur], r.m[G & 3]);
  }
  r.e[cur ^ 1] = r.abcd;
  if constexpr (G >= 3 && G <= 18) r.m[(G + 1) & 3] = _mm_sha1msg2_epu32(r.m[(G + 1) & 3], r.m[G & 3]);
  r.abcd = _mm_sha1rnds4_epu32(r.abcd, r.e[cur], G / 5);
  if constexpr (G >= 1 && G <= 16) r.m[(G + 3) & 3] = _mm_sha1msg1_epu32(r.m[(G + 3) & 3], r.m[G & 3]);
  if constexpr (G >= 2 && G <= 17) r.m[(G + 2) & 3] = _mm_xor_si128(r.m[(G + 2) & 3], r.m[G & 3]);
}

template <int... G>
QIR_SHANI_TARGET inline __attribute__((always_inline)) void all_groups(shani_regs& r,
                                                                       std::integer_sequence<int, G...>) {
  (group<G>(r), ...);
}

}  // namespace

QIR_SHANI_TARGET void sha1_blocks_shani(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer) {
  // Reverses all sixteen bytes: big-endian words, the first one in the top lane.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = blocks + 64 * i;
    if (buffer != nullptr) {
      std::memcpy(buffer, p, 64);
      p = buffer;
    }
    shani_regs r;
    r.abcd = abcd;
    r.e[0] = e;
    r.e[1] = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k)
      r.m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)), reverse);

    all_groups(r, std::make_integer_sequence<int, 20>{});

    // After group 19, e[0] holds the working words before its steps, from which
    // sha1nexte recovers the final e.
    e = _mm_sha1nexte_epu32(r.e[0], e);
    abcd = _mm_add_epi32(r.abcd, abcd);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

bool sha1_cpu_has_shani() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  __cpuid_count(7, 0, a, b, c, d);
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}
