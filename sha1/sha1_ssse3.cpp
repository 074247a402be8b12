// SHA-1 compression for x86-64 processors without the SHA instructions. The message
// schedule is computed four words at a time in SSE registers, with the step constants
// added, and the 80 steps stay scalar, each taking one ready word. The schedule of the
// next block is computed between the steps of the current one: the steps are one long
// chain of dependent additions, and the vector work runs beside it instead of after
// it (that more than halves the time of a block). Compiled for any x86-64 processor:
// only these functions are built for SSSE3, and they run only after the caller has
// checked the processor (sha1_cpu_has_ssse3).
#include "sha1/sha1.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>
#include <utility>

#define QIR_SSSE3_TARGET __attribute__((target("ssse3")))
#define QIR_SSSE3_INLINE QIR_SSSE3_TARGET inline __attribute__((always_inline))

namespace {

inline uint32_t rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

template <int S>
QIR_SSSE3_INLINE __m128i rol4(__m128i x) {
  return _mm_or_si128(_mm_slli_epi32(x, S), _mm_srli_epi32(x, 32 - S));
}

// Words 4g..4g+3 of block's schedule, each plus its step's constant, into wk. v holds
// the schedule's words four to a vector, word 4g in the bottom lane of v[g]; groups
// are made in order.
template <int G>
QIR_SSSE3_INLINE void schedule_group(__m128i v[20], const uint8_t* block, uint32_t wk[80]) {
  // Reverses the bytes of each word: the block's words are big-endian.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  constexpr uint32_t k[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};
  if constexpr (G < 4) {
    v[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * G)), swap);
  } else if constexpr (G < 8) {
    // w[t] = rol1(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16]). The top lane's w[t-3] is the
    // bottom lane's result: that term is left out, then added rotated.
    __m128i x = _mm_xor_si128(_mm_xor_si128(v[G - 4], _mm_alignr_epi8(v[G - 3], v[G - 4], 8)),
                              _mm_xor_si128(v[G - 2], _mm_srli_si128(v[G - 1], 4)));
    __m128i r = rol4<1>(x);
    v[G] = _mm_xor_si128(r, rol4<1>(_mm_slli_si128(r, 12)));
  } else {
    // From word 32 on the same recurrence unrolled: w[t] = rol2(w[t-6] ^ w[t-16] ^
    // w[t-28] ^ w[t-32]), whose terms all lie outside the four words being made.
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_alignr_epi8(v[G - 1], v[G - 2], 8), v[G - 4]),
                              _mm_xor_si128(v[G - 7], v[G - 8]));
    v[G] = rol4<2>(x);
  }
  _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * G),
                  _mm_add_epi32(v[G], _mm_set1_epi32(static_cast<int>(k[G / 5]))));
}

template <int... G>
QIR_SSSE3_INLINE void schedule(const uint8_t* block, uint32_t wk[80], std::integer_sequence<int, G...>) {
  __m128i v[20];
  (schedule_group<G>(v, block, wk), ...);
}

// The steps. Callers rotate the argument names instead of moving the words along. a, the
// last word to be ready, is added last: the chain from step to step is then one rotation
// and one addition, and the other terms are computed beside it. The choice function is
// a sum of two terms without a bit in common, each added on its own (measured faster
// here than its usual form; the same split of the majority function was slower).
#define QIR_SHA1_CHOOSE(a, b, c, d, e, wkt) \
  do {                                      \
    e += (wkt);                             \
    e += ~b & d;                            \
    e += b & c;                             \
    e += rol(a, 5);                         \
    b = rol(b, 30);                         \
  } while (0)
#define QIR_SHA1_PARITY(a, b, c, d, e, wkt) \
  do {                                      \
    e += (wkt);                             \
    e += b ^ c ^ d;                         \
    e += rol(a, 5);                         \
    b = rol(b, 30);                         \
  } while (0)
#define QIR_SHA1_MAJORITY(a, b, c, d, e, wkt) \
  do {                                        \
    e += (wkt);                               \
    e += (b & c) | (d & (b | c));             \
    e += rol(a, 5);                           \
    b = rol(b, 30);                           \
  } while (0)

#define QIR_SHA1_FIVE(step, t)        \
  do {                                \
    step(a, b, c, d, e, wk[(t)]);     \
    step(e, a, b, c, d, wk[(t) + 1]); \
    step(d, e, a, b, c, wk[(t) + 2]); \
    step(c, d, e, a, b, wk[(t) + 3]); \
    step(b, c, d, e, a, wk[(t) + 4]); \
  } while (0)

// The next block's schedule group g, when there is a next block.
#define QIR_SHA1_NEXT(g)                                            \
  do {                                                              \
    if constexpr (Next) schedule_group<(g)>(next_v, next, next_wk); \
  } while (0)

// Twenty steps of one function, and five groups of the next block's schedule.
#define QIR_SHA1_TWENTY(step, s)        \
  do {                                  \
    QIR_SHA1_FIVE(step, 20 * (s));      \
    QIR_SHA1_NEXT(5 * (s));             \
    QIR_SHA1_FIVE(step, 20 * (s) + 5);  \
    QIR_SHA1_NEXT(5 * (s) + 1);         \
    QIR_SHA1_FIVE(step, 20 * (s) + 10); \
    QIR_SHA1_NEXT(5 * (s) + 2);         \
    QIR_SHA1_FIVE(step, 20 * (s) + 15); \
    QIR_SHA1_NEXT(5 * (s) + 3);         \
    QIR_SHA1_NEXT(5 * (s) + 4);         \
  } while (0)

// One block's 80 steps on the chaining state h, from its schedule wk; with Next, the
// schedule of the block at next into next_wk meanwhile.
template <bool Next>
QIR_SSSE3_INLINE void compress(uint32_t h[5], const uint32_t wk[80], const uint8_t* next, uint32_t next_wk[80]) {
  __m128i next_v[20];
  (void)next_v;
  (void)next;
  (void)next_wk;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  QIR_SHA1_TWENTY(QIR_SHA1_CHOOSE, 0);
  QIR_SHA1_TWENTY(QIR_SHA1_PARITY, 1);
  QIR_SHA1_TWENTY(QIR_SHA1_MAJORITY, 2);
  QIR_SHA1_TWENTY(QIR_SHA1_PARITY, 3);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

#undef QIR_SHA1_TWENTY
#undef QIR_SHA1_NEXT
#undef QIR_SHA1_FIVE
#undef QIR_SHA1_MAJORITY
#undef QIR_SHA1_PARITY
#undef QIR_SHA1_CHOOSE

}  // namespace

QIR_SSSE3_TARGET void sha1_blocks_ssse3(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer) {
  if (count <= 0) return;
  // Two schedules: the current block's, and the next one's being made.
  alignas(16) uint32_t wk[2][80];
  uint32_t h[5] = {state[0], state[1], state[2], state[3], state[4]};
  schedule(blocks, wk[0], std::make_integer_sequence<int, 20>{});
  for (int32_t i = 0; i + 1 < count; ++i) compress<true>(h, wk[i & 1], blocks + 64 * (i + 1), wk[(i + 1) & 1]);
  compress<false>(h, wk[(count - 1) & 1], nullptr, nullptr);
  // The blocks are read where they lie, which gives the same state as reading each
  // through the buffer; the buffer ends holding the last, as it would then.
  if (buffer != nullptr) std::memcpy(buffer, blocks + 64 * (count - 1), 64);
  for (int i = 0; i < 5; i++) state[i] = h[i];
}

bool sha1_cpu_has_ssse3() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 1) return false;
  __cpuid(1, a, b, c, d);
  return (c & (1u << 9)) != 0;
}
