// PE header parsing over a byte span: every read is bounds-checked against the span,
// with offsets in 64 bits so that no field value can wrap an addition.
#include "pe/pe_headers.h"

#include "pe/byte_order.h"

#include <cstring>

namespace {

// Offsets inside the optional header, the same in both forms.
constexpr uint64_t opt_size_of_headers = 60;
constexpr uint64_t opt_checksum = 64;
// Where the two forms differ: NumberOfRvaAndSizes and the first data directory.
constexpr uint64_t opt32_directory_count = 92;
constexpr uint64_t opt32_directories = 96;
constexpr uint64_t opt64_directory_count = 108;
constexpr uint64_t opt64_directories = 112;

constexpr uint64_t dos_header_size = 0x40;
constexpr uint64_t e_lfanew_offset = 0x3c;
constexpr uint64_t file_header_size = 20;

bool fits(std::span<const uint8_t> bytes, uint64_t offset, uint64_t n) {
  return offset <= bytes.size() && n <= bytes.size() - offset;
}

}  // namespace

pe_status pe_parse_headers(std::span<const uint8_t> bytes, pe_headers* out) {
  if (!fits(bytes, 0, dos_header_size) || bytes[0] != 'M' || bytes[1] != 'Z')
    return pe_status::not_pe;
  uint64_t pe = le32(bytes, e_lfanew_offset);
  if (!fits(bytes, pe, 4)) return pe_status::truncated;
  if (std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) return pe_status::not_pe;

  uint64_t file_header = pe + 4;
  uint64_t optional = file_header + file_header_size;
  if (!fits(bytes, optional, 2)) return pe_status::truncated;
  uint16_t optional_size = le16(bytes, file_header + 16);
  uint16_t magic = le16(bytes, optional);
  uint64_t count_at, directories_at;
  if (magic == pe32_magic) {
    count_at = opt32_directory_count;
    directories_at = opt32_directories;
  } else if (magic == pe32plus_magic) {
    count_at = opt64_directory_count;
    directories_at = opt64_directories;
  } else {
    return pe_status::malformed;
  }
  if (optional_size < directories_at) return pe_status::malformed;
  if (!fits(bytes, optional, directories_at)) return pe_status::truncated;

  // Entries beyond the optional header's declared size are not entries, whatever the
  // count says.
  uint32_t declared = le32(bytes, optional + count_at);
  uint32_t room = static_cast<uint32_t>((optional_size - directories_at) / 8);

  out->pe_offset = pe;
  out->machine = le16(bytes, file_header);
  out->section_count = le16(bytes, file_header + 2);
  out->optional_size = optional_size;
  out->magic = magic;
  out->optional_offset = optional;
  out->checksum_offset = optional + opt_checksum;
  out->size_of_headers = le32(bytes, optional + opt_size_of_headers);
  out->directory_count = declared < room ? declared : room;
  out->directories_offset = optional + directories_at;
  out->section_table_offset = optional + optional_size;
  return pe_status::ok;
}

int pe_data_directory(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index,
                      pe_directory* out) {
  if (index >= h.directory_count) return -1;
  uint64_t entry = h.directories_offset + 8 * uint64_t{index};
  if (!fits(bytes, entry, 8)) return -1;
  out->address = le32(bytes, entry);
  out->size = le32(bytes, entry + 4);
  out->entry_offset = entry;
  return 0;
}

int pe_section_at(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index,
                  pe_section* out) {
  if (index >= h.section_count) return -1;
  uint64_t at = h.section_table_offset + pe_section_header_size * uint64_t{index};
  if (!fits(bytes, at, pe_section_header_size)) return -1;
  std::memcpy(out->name, &bytes[at], 8);
  out->name[8] = '\0';
  out->virtual_size = le32(bytes, at + 8);
  out->virtual_address = le32(bytes, at + 12);
  out->raw_size = le32(bytes, at + 16);
  out->raw_offset = le32(bytes, at + 20);
  out->header_offset = at;
  return 0;
}

int pe_certificate_table(std::span<const uint8_t> bytes, const pe_headers& h,
                         uint64_t file_size, pe_directory* out) {
  pe_directory dir;
  if (pe_data_directory(bytes, h, pe_dir_security, &dir) != 0) return -1;
  // A certificate table starts with an 8-byte header, and follows the image: one that
  // would overlap the headers is no table.
  if (dir.address == 0 || dir.size < 8 || dir.address < h.size_of_headers ||
      dir.address < h.section_table_offset)
    return -1;
  if (uint64_t{dir.address} + dir.size != file_size) return -1;
  *out = dir;
  return 0;
}

uint32_t pe_image_checksum(std::span<const uint8_t> file, uint64_t checksum_offset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    if (i >= checksum_offset && i < checksum_offset + 4) word = 0;
    sum += word;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>((sum & 0xffff) + file.size());
}
