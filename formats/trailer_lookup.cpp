#include "formats/trailer_lookup.h"

#include <cstring>

#include "pe/pe_headers.h"

namespace {

// Every read goes through here: none reaches outside the file.
int read_exact(const byte_source& source, uint64_t offset, void* buffer, size_t n) {
  if (offset > source.size || n > source.size - offset) return -1;
  return source.read_at(source.context, offset, buffer, n);
}

// Start of the certificate table that ends the file, or the file size.
uint64_t signature_start(const byte_source& source) {
  static_assert(lookup_header_block >= 0x40);
  uint8_t block[lookup_header_block];
  size_t n = source.size < sizeof block ? static_cast<size_t>(source.size) : sizeof block;
  if (n < 0x40 || read_exact(source, 0, block, n) != 0) return source.size;
  std::span<const uint8_t> head(block, n);
  pe_headers h;
  pe_directory table;
  if (pe_parse_headers(head, &h) != pe_status::ok || pe_certificate_table(head, h, source.size, &table) != 0)
    return source.size;
  return table.address;
}

// The trailer directly in front of a certificate table at start, behind at most 7 zero
// bytes: 0 with out->end and out->bytes set, or -1.
int trailer_before(const byte_source& source, uint64_t start, trailer_place* out) {
  uint8_t block[trailer_size + lookup_max_padding];
  if (start < trailer_size) return -1;
  size_t n = start < sizeof block ? static_cast<size_t>(start) : sizeof block;
  if (read_exact(source, start - n, block, n) != 0) return -1;
  // The trailer's own last byte is not zero, but trying each padding the zeros allow
  // keeps this independent of that.
  for (size_t pad = 0; pad <= lookup_max_padding && pad + trailer_size <= n; pad++) {
    if (pad > 0 && block[n - pad] != 0) break;
    const uint8_t* trailer = block + n - pad - trailer_size;
    if (trailer_has_marker(trailer)) {
      std::memcpy(out->bytes, trailer, trailer_size);
      out->end = start - pad;
      return 0;
    }
  }
  return -1;
}

int read_memory(void* context, uint64_t offset, void* buffer, size_t n) {
  std::memcpy(buffer, static_cast<const uint8_t*>(context) + offset, n);
  return 0;
}

}  // namespace

int look_up_trailer(const byte_source& source, trailer_place* out) {
  out->signature_start = signature_start(source);
  out->end = source.size;
  if (out->signature_start < source.size && trailer_before(source, out->signature_start, out) == 0) return 0;
  if (source.size < trailer_size || read_exact(source, source.size - trailer_size, out->bytes, trailer_size) != 0 ||
      !trailer_has_marker(out->bytes))
    return -1;
  out->end = source.size;
  return 0;
}

byte_source memory_source(std::span<const uint8_t> bytes) {
  return {read_memory, const_cast<uint8_t*>(bytes.data()), bytes.size()};
}
