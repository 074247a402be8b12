// The import directory is a table of 20-byte descriptors ended by an all-zero one; the
// fourth field of each (offset 12) is the address of the DLL's name. The
// loader walks to the zero descriptor whatever the directory's size says, and so does
// this reader, within the section data that holds the table.
#include "pe/pe_imports.h"

#include "byte_order/byte_order.h"

namespace {

constexpr uint64_t descriptor_name = 12;

bool all_zero(std::span<const uint8_t> bytes, uint64_t at, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (bytes[at + i] != 0) return false;
  return true;
}

}  // namespace

int pe_address_to_offset(std::span<const uint8_t> bytes, const pe_headers& h, uint32_t address, uint64_t* offset,
                         uint64_t* available) {
  uint64_t file_start = 0, file_size = 0;
  bool found = false;
  for (unsigned i = 0; i < h.section_count && !found; i++) {
    pe_section s;
    if (pe_section_at(bytes, h, i, &s) != 0) return -1;
    // Only the raw data is in the file; the rest of the virtual size is zero filled.
    uint64_t backed = s.raw_size;
    if (s.virtual_size != 0 && s.virtual_size < backed) backed = s.virtual_size;
    if (address >= s.virtual_address && address - uint64_t{s.virtual_address} < backed) {
      file_start = uint64_t{s.raw_offset} + (address - s.virtual_address);
      file_size = backed - (address - s.virtual_address);
      found = true;
    }
  }
  if (!found) {
    // The headers are mapped at address 0 as they stand in the file.
    if (address >= h.size_of_headers) return -1;
    file_start = address;
    file_size = h.size_of_headers - address;
  }
  if (file_start >= bytes.size()) return -1;
  uint64_t left = bytes.size() - file_start;
  *offset = file_start;
  *available = file_size < left ? file_size : left;
  return 0;
}

pe_import_table pe_imports_begin(std::span<const uint8_t> bytes, const pe_headers& h, pe_import_cursor* cursor) {
  pe_directory dir;
  if (pe_data_directory(bytes, h, pe_dir_import, &dir) != 0 || dir.address == 0) return pe_import_table::absent;
  uint64_t at, available;
  if (pe_address_to_offset(bytes, h, dir.address, &at, &available) != 0) return pe_import_table::malformed;
  cursor->next = at;
  cursor->end = at + available;
  return pe_import_table::present;
}

pe_import_step pe_imports_next(std::span<const uint8_t> bytes, const pe_headers& h, pe_import_cursor* cursor,
                               std::string_view* name) {
  if (cursor->end < cursor->next || cursor->end - cursor->next < pe_import_descriptor_size)
    return pe_import_step::malformed;
  uint64_t at = cursor->next;
  if (all_zero(bytes, at, pe_import_descriptor_size)) return pe_import_step::end;
  cursor->next = at + pe_import_descriptor_size;
  uint64_t name_at, available;
  if (pe_address_to_offset(bytes, h, le32(bytes, at + descriptor_name), &name_at, &available) != 0)
    return pe_import_step::malformed;
  uint64_t limit = available < pe_import_name_max + 1 ? available : pe_import_name_max + 1;
  for (uint64_t n = 0; n < limit; n++) {
    if (bytes[name_at + n] != 0) continue;
    if (n == 0) return pe_import_step::malformed;
    *name = std::string_view(reinterpret_cast<const char*>(&bytes[name_at]), n);
    return pe_import_step::name;
  }
  return pe_import_step::malformed;
}
