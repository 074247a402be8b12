/*
 * Wraps SHA-1 so that each text or file goes in as "label:length:" followed by its bytes, which
 * makes the boundaries between inputs part of what is hashed. The order of calls is digest_start,
 * any number of digest_text or digest_file calls, then digest_hex, which finalises the context.
 */
#include "tools/qirpack/rocks/content_digest.h"

#include <cstdint>
#include <vector>

#include "tools/qirpack/files/file_io.h"

namespace {

void update(content_digest* d, std::string_view bytes) {
  // sha1_update takes at most INT32_MAX bytes a call.
  while (!bytes.empty()) {
    // Chunks of at most 2^30 bytes keep the int32_t cast in range; 3 GiB, for example, takes three
    // calls.
    size_t n = bytes.size() < (1u << 30) ? bytes.size() : (1u << 30);
    sha1_update(&d->ctx, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(n));
    bytes.remove_prefix(n);
  }
}

// For example, label "src" with 5 bytes puts "src:5:" in front, so "ab" then "c" hashes
// differently from "a" then "bc".
void frame(content_digest* d, std::string_view label, size_t size) {
  update(d, label);
  update(d, ":");
  update(d, std::to_string(size));
  update(d, ":");
}

}  // namespace

void digest_start(content_digest* d) { sha1_init(&d->ctx); }

void digest_text(content_digest* d, std::string_view label, std::string_view text) {
  frame(d, label, text.size());
  update(d, text);
}

int digest_file(content_digest* d, std::string_view label, const std::filesystem::path& file, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_whole_file(file, &bytes, err) != 0) return -1;
  frame(d, label, bytes.size());
  update(d, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return 0;
}

std::string digest_hex(content_digest* d) {
  uint8_t digest[sha1_digest_size];
  // Finalising consumes the context, so digest_hex is the last call of a sequence.
  sha1_final(&d->ctx, digest);
  char hex[sha1_hex_size + 1];
  sha1_hex(digest, hex);
  return hex;
}
