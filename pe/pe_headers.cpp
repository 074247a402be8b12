// PE header parsing over a byte span: every read is bounds-checked against the span,
// with offsets in 64 bits so that no field value can wrap an addition.
#include "pe/pe_headers.h"

#include "byte_order/byte_order.h"

#include <cstring>

namespace {

// Where the two forms differ: NumberOfRvaAndSizes and the first data directory.
constexpr uint64_t opt32_directory_count = 92;
// Offsets inside the optional header: the directory count at 92 or 108, the first directory at 96
// or 112.
constexpr uint64_t opt32_directories = 96;
constexpr uint64_t opt64_directory_count = 108;
constexpr uint64_t opt64_directories = 112;

// Written as a subtraction so that offset + n cannot overflow; an offset past the end fails before
// the subtraction.
bool fits(std::span<const uint8_t> bytes, uint64_t offset, uint64_t n) {
  return offset <= bytes.size() && n <= bytes.size() - offset;
}

// The caller must have checked that four bytes fit at at.
bool is_signature(std::span<const uint8_t> bytes, uint64_t at) { return std::memcmp(&bytes[at], "PE\0\0", 4) == 0; }

}  // namespace

// Only the size and the MZ magic are checked; e_lfanew is returned as it stands, for the caller to
// check against its own bytes.
int pe_dos_header(std::span<const uint8_t> dos, uint32_t* pe_offset) {
  if (dos.size() < pe_dos_header_size || dos[0] != 'M' || dos[1] != 'Z') return -1;
  *pe_offset = le32(dos, pe_lfanew_offset);
  return 0;
}

int pe_read_signature_head(std::span<const uint8_t> head, pe_signature_head* out) {
  if (head.size() < pe_signature_head_size || !is_signature(head, 0)) return -1;
  out->machine = le16(head, 4);
  out->section_count = le16(head, 6);
  out->optional_size = le16(head, 4 + 16);
  out->characteristics = le16(head, 4 + 18);
  out->magic = le16(head, 4 + pe_file_header_size);
  return 0;
}

pe_head_status pe_image_head(std::span<const uint8_t> bytes, pe_signature_head* out) {
  uint32_t pe = 0;
  if (pe_dos_header(bytes, &pe) != 0) return pe_head_status::no_dos_header;
  // pe is checked against the size before subspan, which needs an offset inside the span; pe equal
  // to the size gives an empty span, which pe_read_signature_head rejects.
  if (pe > bytes.size() || pe_read_signature_head(bytes.subspan(pe), out) != 0) return pe_head_status::no_signature;
  return pe_head_status::ok;
}

bool pe_standard_optional_header(uint16_t magic, uint16_t optional_size) {
  return (magic == pe32_magic && optional_size == pe32_optional_size) ||
         (magic == pe32plus_magic && optional_size == pe32plus_optional_size);
}

// Only the DOS header, the signature and room for the 2-byte field are checked; the optional
// header's magic is not looked at here.
int pe_subsystem_field(std::span<const uint8_t> bytes, uint64_t* at) {
  uint32_t pe;
  if (pe_dos_header(bytes, &pe) != 0 || !fits(bytes, pe, pe_subsystem_from_signature + 2) || !is_signature(bytes, pe))
    return -1;
  *at = uint64_t{pe} + pe_subsystem_from_signature;
  return 0;
}

pe_status pe_parse_headers(std::span<const uint8_t> bytes, pe_headers* out) {
  uint32_t lfanew;
  if (pe_dos_header(bytes, &lfanew) != 0) return pe_status::not_pe;
  uint64_t pe = lfanew;
  // A signature offset past the end is truncation; a wrong signature within the bytes is no PE at
  // all.
  if (!fits(bytes, pe, 4)) return pe_status::truncated;
  if (!is_signature(bytes, pe)) return pe_status::not_pe;

  uint64_t file_header = pe + 4;
  uint64_t optional = file_header + pe_file_header_size;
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
  // The declared optional header must reach at least the first directory, else nothing below can
  // be read from it.
  if (optional_size < directories_at) return pe_status::malformed;
  // This covers the directory count as well, which ends four bytes before the first directory.
  if (!fits(bytes, optional, directories_at)) return pe_status::truncated;

  // Entries beyond the optional header's declared size are not entries, whatever the
  // count says.
  uint32_t declared = le32(bytes, optional + count_at);
  // Example: a PE32+ optional header of 240 bytes has room for (240 - 112) / 8 = 16 entries, so a
  // declared count of 20 is cut to 16.
  uint32_t room = static_cast<uint32_t>((optional_size - directories_at) / 8);

  out->pe_offset = pe;
  out->machine = le16(bytes, file_header);
  out->section_count = le16(bytes, file_header + 2);
  out->optional_size = optional_size;
  out->magic = magic;
  out->optional_offset = optional;
  out->checksum_offset = optional + pe_opt_checksum;
  out->size_of_headers = le32(bytes, optional + pe_opt_size_of_headers);
  out->directory_count = declared < room ? declared : room;
  out->directories_offset = optional + directories_at;
  // The section table follows the optional header's declared size, whatever the directory count.
  out->section_table_offset = optional + optional_size;
  return pe_status::ok;
}

// The index is checked against the clamped count, then the entry against the bytes actually held.
int pe_data_directory(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index, pe_directory* out) {
  if (index >= h.directory_count) return -1;
  uint64_t entry = h.directories_offset + 8 * uint64_t{index};
  if (!fits(bytes, entry, 8)) return -1;
  out->address = le32(bytes, entry);
  out->size = le32(bytes, entry + 4);
  out->entry_offset = entry;
  return 0;
}

// Each section header is bounds-checked on its own, so a table cut off by the span still gives its
// leading entries.
int pe_section_at(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index, pe_section* out) {
  if (index >= h.section_count) return -1;
  uint64_t at = h.section_table_offset + pe_section_header_size * uint64_t{index};
  if (!fits(bytes, at, pe_section_header_size)) return -1;
  std::memcpy(out->name, &bytes[at], 8);
  out->name[8] = '\0';
  out->virtual_size = le32(bytes, at + pe_sh_virtual_size);
  out->virtual_address = le32(bytes, at + pe_sh_virtual_address);
  out->raw_size = le32(bytes, at + pe_sh_raw_size);
  out->raw_offset = le32(bytes, at + pe_sh_raw_offset);
  out->characteristics = le32(bytes, at + pe_sh_characteristics);
  out->header_offset = at;
  return 0;
}

// file_size is passed apart from bytes, so bytes may hold just the headers while the table is
// checked against the whole file.
int pe_certificate_table(std::span<const uint8_t> bytes, const pe_headers& h, uint64_t file_size, pe_directory* out) {
  pe_directory dir;
  if (pe_data_directory(bytes, h, pe_dir_security, &dir) != 0) return -1;
  // A certificate table starts with an 8-byte header, and follows the image: one that
  // would overlap the headers is no table.
  if (dir.address == 0 || dir.size < 8 || dir.address < h.size_of_headers || dir.address < h.section_table_offset)
    return -1;
  // The table must end exactly at the end of the file; the sum is taken in 64 bits so it cannot
  // wrap. Example: fixture_sign's 0x500-byte table at the padded end ends at the file's new size.
  if (uint64_t{dir.address} + dir.size != file_size) return -1;
  *out = dir;
  return 0;
}
