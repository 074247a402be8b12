/*
 * Every byte sent to the output passes through here. A successful write adds to the running count
 * and, while each is enabled, to the SHA-1 digest and the PE image checksum. The first failed
 * write latches failed and its errno, and every later write is dropped. sink_store_image_checksum
 * seeks back into the bytes already written and then returns to the end.
 */
#include "tools/qirpack/archive/sink.h"

#include <cerrno>
#include <climits>

#include "byte_order/byte_order.h"
#include "tools/qirpack/files/file_io.h"

// Resets every field, so a sink can be restarted on a new file: hashing on, summing off.
void sink_start(pack_sink* sink, std::FILE* file) {
  sink->file = file;
  sha1_init(&sink->sha);
  sink->hashing = true;
  sink->written = 0;
  sink->failed = false;
  sink->error = 0;
  sink->summing = false;
}

void sink_write(pack_sink* sink, const void* data, size_t n) {
  if (sink->failed || n == 0) return;
  // Cleared so that any errno seen after a short write comes from this fwrite.
  errno = 0;
  if (std::fwrite(data, 1, n, sink->file) != n) {
    sink->failed = true;
    sink->error = short_write_errno();
    return;
  }
  sink->written += n;
  if (sink->summing) pe_checksum_update(&sink->checksum, {static_cast<const uint8_t*>(data), n});
  if (!sink->hashing) return;
  // The digest takes int32_t lengths: hand it large writes in pieces.
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // Pieces of at most 2^30 bytes fit int32_t; a 3 GiB write goes in as three pieces.
    size_t piece = n < (1u << 30) ? n : (1u << 30);
    sha1_update(&sink->sha, p, static_cast<int32_t>(piece));
    p += piece;
    n -= piece;
  }
}

void sink_cache_name(pack_sink* sink, char name[sha1_hex_size + 1]) {
  uint8_t digest[sha1_digest_size];
  sha1_final(&sink->sha, digest);
  // Hashing is turned off so that later writes leave the finished digest alone.
  sink->hashing = false;
  sha1_hex(digest, name);
}

void sink_sum_image(pack_sink* sink, uint64_t checksum_offset) {
  sink->summing = true;
  pe_checksum_begin(&sink->checksum, checksum_offset);
}

void sink_store_image_checksum(pack_sink* sink) {
  if (sink->failed || !sink->summing) return;
  uint8_t field[4];
  store_le32(field, pe_checksum_end(&sink->checksum));
  // 64-bit positions: fseek's long is 32 bits on Windows.
#ifdef _WIN32
  bool ok = _fseeki64(sink->file, static_cast<int64_t>(sink->checksum.checksum_offset), SEEK_SET) == 0;
#else
  bool ok = fseeko(sink->file, static_cast<off_t>(sink->checksum.checksum_offset), SEEK_SET) == 0;
#endif
  ok = ok && std::fwrite(field, 1, sizeof field, sink->file) == sizeof field;
  // Returning to the end keeps later writes appending.
  ok = ok && std::fseek(sink->file, 0, SEEK_END) == 0;
  if (!ok) {
    sink->failed = true;
    sink->error = short_write_errno();
  }
}
