/*
 * Writes output to a FILE while hashing it with SHA-1. sink_cache_name finalises the digest into
 * 40 hex characters and stops hashing, so later writes are counted but not hashed. After one
 * failed write, all later writes are ignored.
 */
#include "tools/qirpack/sink.h"

#include <climits>

void sink_start(pack_sink* sink, std::FILE* file) {
  sink->file = file;
  sha1_init(&sink->sha);
  sink->hashing = true;
  sink->written = 0;
  sink->failed = false;
}

void sink_write(pack_sink* sink, const void* data, size_t n) {
  if (sink->failed || n == 0) return;
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->failed = true;
    return;
  }
  sink->written += n;
  if (!sink->hashing) return;
  // The digest takes int32_t lengths: hand it large writes in pieces.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Pieces of at most 2^30 bytes always fit in an int32_t.
    size_t piece = n < (1u << 30) ? n : (1u << 30);
    sha1_update(&sink->sha, p, static_cast<int32_t>(piece));
    p += piece;
    n -= piece;
  }
}

void sink_cache_name(pack_sink* sink, char name[40]) {
  static const char hex[] = "0123456789abcdef";
  uint8_t digest[20];
  sha1_final(&sink->sha, digest);
  sink->hashing = false;
  for (int i = 0; i < 20; ++i) {
    name[2 * i] = hex[digest[i] >> 4];
    name[2 * i + 1] = hex[digest[i] & 15];
  }
}
