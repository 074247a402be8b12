#include "pe/pe_image_file.h"

#include <cstring>

namespace {

bool same_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b, uint64_t at, uint64_t n) {
  return at <= a.size() && n <= a.size() - at && at <= b.size() && n <= b.size() - at &&
         std::memcmp(&a[at], &b[at], n) == 0;
}

}  // namespace

bool pe_same_image(std::span<const uint8_t> file_headers, std::span<const uint8_t> image_headers) {
  pe_headers f, m;
  if (pe_parse_headers(file_headers, &f) != pe_status::ok || pe_parse_headers(image_headers, &m) != pe_status::ok)
    return false;
  if (f.pe_offset != m.pe_offset || f.section_table_offset != m.section_table_offset) return false;
  uint64_t table_size = pe_section_header_size * uint64_t{f.section_count};
  // The size of the image, the size of the headers and the checksum follow one another.
  static_assert(pe_opt_size_of_headers == pe_opt_size_of_image + 4 && pe_opt_checksum == pe_opt_size_of_image + 8);
  return same_bytes(file_headers, image_headers, f.pe_offset, 4 + pe_file_header_size) &&
         same_bytes(file_headers, image_headers, f.optional_offset + pe_opt_size_of_image, 12) &&
         same_bytes(file_headers, image_headers, f.section_table_offset, table_size);
}

int pe_file_offset_of(std::span<const uint8_t> headers, const pe_headers& h, uint64_t address, uint64_t length,
                      uint64_t* offset) {
  if (length == 0) return -1;
  for (unsigned i = 0; i < h.section_count; i++) {
    pe_section s;
    if (pe_section_at(headers, h, i, &s) != 0) return -1;
    // Past its raw bytes a section is zero-filled memory, not file, and past its virtual
    // size it is not the section at all.
    uint64_t in_file = s.raw_size < s.virtual_size || s.virtual_size == 0 ? s.raw_size : s.virtual_size;
    if (address < s.virtual_address || address - s.virtual_address >= in_file) continue;
    uint64_t into = address - s.virtual_address;
    if (length > in_file - into) return -1;
    *offset = uint64_t{s.raw_offset} + into;
    return 0;
  }
  return -1;
}
