// Streaming SHA-1 (FIPS 180-1). The context is a plain record that the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>

// The digest's bytes, and its text form: two lower-case hexadecimal digits per byte.
constexpr size_t sha1_digest_size = 20;
constexpr size_t sha1_hex_size = 2 * sha1_digest_size;

struct sha1_context {
  uint32_t state[5];   // chaining state
  uint32_t count[2];   // message length in bits: low half, then high half
  uint8_t buffer[64];  // block buffer
  int32_t fill;        // bytes waiting in buffer, 0..63 between calls
};

void sha1_init(sha1_context* ctx);
// Appends n (>= 0) bytes to the message.
void sha1_update(sha1_context* ctx, const uint8_t* data, int32_t n);
// Completes the message and writes the digest; ctx is not used afterwards.
void sha1_final(sha1_context* ctx, uint8_t digest[sha1_digest_size]);
// Writes the digest's sha1_hex_size digits, in byte order, and a terminator.
void sha1_hex(const uint8_t digest[sha1_digest_size], char out[sha1_hex_size + 1]);
// Compresses ctx->buffer into ctx->state.
void sha1_transform(sha1_context* ctx);

// Compression paths. All give the same digests; the fastest the processor can run is
// used (the SHA instructions, else the SSSE3 schedule, else plain C++), chosen once at
// first use. Exposed so that tests and benchmarks can exercise each path on its own.
constexpr int sha1_path_portable = 0;
constexpr int sha1_path_shani = 1;
constexpr int sha1_path_ssse3 = 2;

// "portable", "shani", "ssse3", or "unknown".
const char* sha1_path_name(int path);

// True when the processor has the SHA, SSSE3 and SSE4.1 instructions.
bool sha1_cpu_has_shani();
// True when the processor has SSSE3.
bool sha1_cpu_has_ssse3();
// The path that compression uses now (choosing it if not done yet).
int sha1_active_path();
// Makes compression use the given path from now on, in the whole process. Returns 0,
// or -1 (nothing changed) for an unknown path or one the processor cannot run.
int sha1_use_path(int path);

// Compresses count whole 64-byte blocks, in order, into state. With a buffer, each block
// is first copied into it and compressed from there, the chaining state staying in
// registers from block to block; the buffer then holds the last block. Without one
// (nullptr) the blocks are read where they are. The shani and ssse3 variants may only
// be called when sha1_cpu_has_shani() or sha1_cpu_has_ssse3() is true.
void sha1_blocks_portable(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer);
void sha1_blocks_shani(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer);
void sha1_blocks_ssse3(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer);
// The blocks function of a path, or nullptr for an unknown path or one the processor
// cannot run.
using sha1_blocks_fn = void (*)(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer);
sha1_blocks_fn sha1_blocks_of(int path);
