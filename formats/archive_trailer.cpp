#include "formats/archive_trailer.h"

#include <cstring>

#include "byte_order/byte_order.h"

const uint8_t trailer_marker[trailer_marker_size] = {0, 'C', 'A', 'C', 'H', 'E'};
const uint8_t trailer_tag[trailer_tag_size] = {'\n', 'Q', 'I', 'R', '.', 'p', 'm', '\n'};

void write_trailer(const char cache_name[trailer_cache_name_size], uint32_t appended_size, uint8_t out[trailer_size]) {
  std::memcpy(out + trailer_cache_name_offset, cache_name, trailer_cache_name_size);
  std::memcpy(out + trailer_marker_offset, trailer_marker, trailer_marker_size);
  store_be32(out + trailer_length_offset, appended_size);
  std::memcpy(out + trailer_tag_offset, trailer_tag, trailer_tag_size);
}

bool trailer_has_marker(const uint8_t trailer[trailer_size]) {
  return std::memcmp(trailer + trailer_marker_offset, trailer_marker, trailer_marker_size) == 0;
}

bool trailer_has_tag(const uint8_t trailer[trailer_size]) {
  return std::memcmp(trailer + trailer_tag_offset, trailer_tag, trailer_tag_size) == 0;
}

uint32_t trailer_length(const uint8_t trailer[trailer_size]) { return load_be32(trailer + trailer_length_offset); }

void read_trailer_cache_name(const uint8_t trailer[trailer_size], char out[trailer_cache_name_size + 1]) {
  std::memcpy(out, trailer + trailer_cache_name_offset, trailer_cache_name_size);
  out[trailer_cache_name_size] = '\0';
}

int trailer_archive_span(const uint8_t trailer[trailer_size], uint64_t end, trailer_span* out) {
  if (end < trailer_size) return -1;
  uint64_t counted_end = end - trailer_uncounted_size;
  uint64_t length = trailer_length(trailer);
  if (length > counted_end) return -1;
  uint64_t begin = counted_end - length;
  if (begin > end - trailer_size) return -1;
  out->archive_begin = begin;
  out->archive_end = end - trailer_size;
  return 0;
}
