// Streaming SHA-1: length bookkeeping, the block buffer, padding, the choice of the
// compression path, and the digest's text form.
#include "sha1/sha1.h"

#include <atomic>
#include <cstring>

#include "byte_order/byte_order.h"

namespace {

// -1 until the first compression picks the fastest path the processor can run. Atomic so
// that digests in different threads may share it; every thread would pick the same path.
std::atomic<int> active_path{-1};

int choose_path() {
  int path = active_path.load(std::memory_order_relaxed);
  if (path < 0) {
    path = sha1_cpu_has_shani() ? sha1_path_shani : sha1_cpu_has_ssse3() ? sha1_path_ssse3 : sha1_path_portable;
    active_path.store(path, std::memory_order_relaxed);
  }
  return path;
}

void compress(uint32_t state[5], const uint8_t* blocks, int32_t count, uint8_t* buffer) {
  switch (choose_path()) {
    case sha1_path_shani:
      sha1_blocks_shani(state, blocks, count, buffer);
      break;
    case sha1_path_ssse3:
      sha1_blocks_ssse3(state, blocks, count, buffer);
      break;
    default:
      sha1_blocks_portable(state, blocks, count, buffer);
      break;
  }
}

}  // namespace

int sha1_active_path() { return choose_path(); }

const char* sha1_path_name(int path) {
  switch (path) {
    case sha1_path_portable:
      return "portable";
    case sha1_path_shani:
      return "shani";
    case sha1_path_ssse3:
      return "ssse3";
    default:
      return "unknown";
  }
}

sha1_blocks_fn sha1_blocks_of(int path) {
  switch (path) {
    case sha1_path_portable:
      return sha1_blocks_portable;
    case sha1_path_shani:
      return sha1_cpu_has_shani() ? sha1_blocks_shani : nullptr;
    case sha1_path_ssse3:
      return sha1_cpu_has_ssse3() ? sha1_blocks_ssse3 : nullptr;
    default:
      return nullptr;
  }
}

int sha1_use_path(int path) {
  if (!sha1_blocks_of(path)) return -1;
  active_path.store(path, std::memory_order_relaxed);
  return 0;
}

void sha1_init(sha1_context* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xefcdab89u;
  ctx->state[2] = 0x98badcfeu;
  ctx->state[3] = 0x10325476u;
  ctx->state[4] = 0xc3d2e1f0u;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
  ctx->fill = 0;
}

void sha1_transform(sha1_context* ctx) { compress(ctx->state, ctx->buffer, 1, nullptr); }

void sha1_update(sha1_context* ctx, const uint8_t* data, int32_t n) {
  if (n <= 0) return;
  const uint32_t bytes = static_cast<uint32_t>(n);

  const uint32_t low = ctx->count[0];
  ctx->count[0] = low + (bytes << 3);
  if (ctx->count[0] < low) ctx->count[1] += 1;
  ctx->count[1] += bytes >> 29;

  uint32_t left = bytes;
  if (ctx->fill != 0) {
    const uint32_t room = 64u - static_cast<uint32_t>(ctx->fill);
    const uint32_t take = left < room ? left : room;
    std::memcpy(ctx->buffer + ctx->fill, data, take);
    ctx->fill += static_cast<int32_t>(take);
    if (ctx->fill < 64) return;
    sha1_transform(ctx);
    data += take;
    left -= take;
  }

  // Every whole block is copied into the block buffer and compressed from there, as
  // sha1_transform would, but in one call so the chaining state stays in registers:
  // a call per block costs about a tenth of the throughput (see sha1_bench).
  if (left >= 64) {
    const int32_t blocks = static_cast<int32_t>(left / 64);
    compress(ctx->state, data, blocks, ctx->buffer);
    data += 64 * static_cast<uint32_t>(blocks);
    left -= 64 * static_cast<uint32_t>(blocks);
  }

  std::memcpy(ctx->buffer, data, left);
  ctx->fill = static_cast<int32_t>(left);
}

void sha1_final(sha1_context* ctx, uint8_t digest[sha1_digest_size]) {
  const uint32_t k = (ctx->count[0] >> 3) & 63u;
  ctx->buffer[k] = 0x80;
  if (k >= 56) {
    std::memset(ctx->buffer + k + 1, 0, 63 - k);
    sha1_transform(ctx);
    std::memset(ctx->buffer, 0, 56);
  } else {
    std::memset(ctx->buffer + k + 1, 0, 55 - k);
  }
  store_be32(ctx->buffer + 56, ctx->count[1]);
  store_be32(ctx->buffer + 60, ctx->count[0]);
  sha1_transform(ctx);

  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, ctx->state[i]);
}

void sha1_hex(const uint8_t digest[sha1_digest_size], char out[sha1_hex_size + 1]) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < sha1_digest_size; ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  out[sha1_hex_size] = '\0';
}
