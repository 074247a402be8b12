// SHA-1 compression in plain C++, for processors without SHA instructions.
#include "sha1/sha1.h"

#include <cstring>

#include "byte_order/byte_order.h"

namespace {

// Callers pass only 1, 5 and 30; a shift of 0 would make x >> 32, which C++ leaves undefined.
inline uint32_t rol(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

// Each bit comes from c where b has a 1, else from d; for b=1, c=1, d=0 it gives 0 ^ (1 & 1) = 1,
// the bit of c.
inline uint32_t f_choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t f_parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
// Each bit is the value that at least two of b, c and d share.
inline uint32_t f_majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// Word t of the schedule (t >= 16), kept in a ring of sixteen words.
inline uint32_t next_word(uint32_t w[16], int t) {
  // The masks reach words t-3, t-8, t-14 and t-16 of the ring; for t=16 that is w[13] ^ w[8] ^
  // w[2] ^ w[0]. The result replaces w[t-16], the one word that no later step reads.
  uint32_t x = w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15];
  w[t & 15] = rol(x, 1);
  return w[t & 15];
}

// One step; instead of moving the five words along, callers rotate the argument names,
// so after five steps every word is back in its place.
#define QIR_SHA1_STEP(f, k, a, b, c, d, e, wt) \
  do {                                         \
    e += rol(a, 5) + f(b, c, d) + (k) + (wt);  \
    b = rol(b, 30);                            \
  } while (0)

void compress(uint32_t state[5], const uint8_t* block) {
  uint32_t w[16];
  // The block's bytes are read as sixteen big-endian words, as SHA-1 requires.
  for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);

  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];

  int t = 0;
  // The loop runs for t = 0, 5 and 10 and covers steps 0 to 14 from the block's own words.
  for (; t < 15; t += 5) {
    QIR_SHA1_STEP(f_choose, 0x5a827999u, a, b, c, d, e, w[t]);
    QIR_SHA1_STEP(f_choose, 0x5a827999u, e, a, b, c, d, w[t + 1]);
    QIR_SHA1_STEP(f_choose, 0x5a827999u, d, e, a, b, c, w[t + 2]);
    QIR_SHA1_STEP(f_choose, 0x5a827999u, c, d, e, a, b, w[t + 3]);
    QIR_SHA1_STEP(f_choose, 0x5a827999u, b, c, d, e, a, w[t + 4]);
  }
  // Steps 15 to 19 straddle the end of the block's own words.
  QIR_SHA1_STEP(f_choose, 0x5a827999u, a, b, c, d, e, w[15]);
  QIR_SHA1_STEP(f_choose, 0x5a827999u, e, a, b, c, d, next_word(w, 16));
  QIR_SHA1_STEP(f_choose, 0x5a827999u, d, e, a, b, c, next_word(w, 17));
  QIR_SHA1_STEP(f_choose, 0x5a827999u, c, d, e, a, b, next_word(w, 18));
  QIR_SHA1_STEP(f_choose, 0x5a827999u, b, c, d, e, a, next_word(w, 19));
  // Each loop covers twenty steps with its own function and constant; the parity function serves
  // both steps 20 to 39 and steps 60 to 79.
  for (t = 20; t < 40; t += 5) {
    QIR_SHA1_STEP(f_parity, 0x6ed9eba1u, a, b, c, d, e, next_word(w, t));
    QIR_SHA1_STEP(f_parity, 0x6ed9eba1u, e, a, b, c, d, next_word(w, t + 1));
    QIR_SHA1_STEP(f_parity, 0x6ed9eba1u, d, e, a, b, c, next_word(w, t + 2));
    QIR_SHA1_STEP(f_parity, 0x6ed9eba1u, c, d, e, a, b, next_word(w, t + 3));
    QIR_SHA1_STEP(f_parity, 0x6ed9eba1u, b, c, d, e, a, next_word(w, t + 4));
  }
  for (; t < 60; t += 5) {
    QIR_SHA1_STEP(f_majority, 0x8f1bbcdcu, a, b, c, d, e, next_word(w, t));
    QIR_SHA1_STEP(f_majority, 0x8f1bbcdcu, e, a, b, c, d, next_word(w, t + 1));
    QIR_SHA1_STEP(f_majority, 0x8f1bbcdcu, d, e, a, b, c, next_word(w, t + 2));
    QIR_SHA1_STEP(f_majority, 0x8f1bbcdcu, c, d, e, a, b, next_word(w, t + 3));
    QIR_SHA1_STEP(f_majority, 0x8f1bbcdcu, b, c, d, e, a, next_word(w, t + 4));
  }
  for (; t < 80; t += 5) {
    QIR_SHA1_STEP(f_parity, 0xca62c1d6u, a, b, c, d, e, next_word(w, t));
    QIR_SHA1_STEP(f_parity, 0xca62c1d6u, e, a, b, c, d, next_word(w, t + 1));
    QIR_SHA1_STEP(f_parity, 0xca62c1d6u, d, e, a, b, c, next_word(w, t + 2));
    QIR_SHA1_STEP(f_parity, 0xca62c1d6u, c, d, e, a, b, next_word(w, t + 3));
    QIR_SHA1_STEP(f_parity, 0xca62c1d6u, b, c, d, e, a, next_word(w, t + 4));
  }

  // The words are added to the chaining state modulo 2^32.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

#undef QIR_SHA1_STEP

}  // namespace

void sha1_blocks_portable(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer) {
  // The state is copied once and written back once; with count of 0 or less it comes back
  // unchanged.
  uint32_t s[5] = {state[0], state[1], state[2], state[3], state[4]};
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* block = blocks + 64 * i;
    // With a buffer each block passes through it, so the buffer ends holding the last block.
    if (buffer != nullptr) {
      std::memcpy(buffer, block, 64);
      block = buffer;
    }
    compress(s, block);
  }
  for (int i = 0; i < 5; ++i) state[i] = s[i];
}
