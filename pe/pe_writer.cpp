#include "pe/pe_writer.h"

#include "byte_order/byte_order.h"

#include <cstring>

namespace {

// NumberOfSections, from the signature: after "PE\0\0" and Machine.
constexpr uint64_t section_count_field = 6;

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint64_t align_up(uint64_t n, uint64_t a) { return (n + a - 1) / a * a; }

}  // namespace

int pe_read_layout(std::span<const uint8_t> image, const pe_headers& h, pe_layout* out) {
  if (h.optional_size < pe_opt_subsystem + 2 || image.size() < h.optional_offset + pe_opt_subsystem + 2) return -1;
  uint64_t o = h.optional_offset;
  out->section_alignment = le32(image, o + pe_opt_section_alignment);
  out->file_alignment = le32(image, o + pe_opt_file_alignment);
  out->size_of_image = le32(image, o + pe_opt_size_of_image);
  out->size_of_initialized_data = le32(image, o + pe_opt_size_of_initialized_data);
  out->subsystem = le16(image, o + pe_opt_subsystem);
  if (!power_of_two(out->file_alignment) || !power_of_two(out->section_alignment) || out->file_alignment < 512 ||
      out->section_alignment < out->file_alignment)
    return -1;
  return 0;
}

void pe_set_subsystem(std::span<uint8_t> image, const pe_headers& h, uint16_t subsystem) {
  put16(image, h.optional_offset + pe_opt_subsystem, subsystem);
}

int pe_set_data_directory(std::span<uint8_t> image, const pe_headers& h, unsigned index, uint32_t address,
                          uint32_t size) {
  pe_directory dir;
  if (pe_data_directory(image, h, index, &dir) != 0) return -1;
  put32(image, dir.entry_offset, address);
  put32(image, dir.entry_offset + 4, size);
  return 0;
}

int pe_next_section_address(std::span<const uint8_t> image, const pe_headers& h, uint32_t* address) {
  pe_layout layout;
  if (pe_read_layout(image, h, &layout) != 0) return -1;
  uint64_t end = h.size_of_headers;
  for (unsigned i = 0; i < h.section_count; ++i) {
    pe_section s;
    if (pe_section_at(image, h, i, &s) != 0) return -1;
    uint64_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    if (uint64_t{s.virtual_address} + size > end) end = uint64_t{s.virtual_address} + size;
  }
  end = align_up(end, layout.section_alignment);
  if (end > 0xffffffffu) return -1;
  *address = static_cast<uint32_t>(end);
  return 0;
}

int pe_append_section(std::vector<uint8_t>* image, pe_headers* h, const char* name, std::span<const uint8_t> data,
                      uint32_t characteristics, std::string* err) {
  pe_layout layout;
  uint32_t address = 0;
  if (pe_read_layout(*image, *h, &layout) != 0 || pe_next_section_address(*image, *h, &address) != 0) {
    *err = "cannot read the image's section layout";
    return -1;
  }
  // The new header must fit in the headers, before any section's bytes.
  uint64_t header_at = h->section_table_offset + pe_section_header_size * uint64_t{h->section_count};
  uint64_t first_raw = h->size_of_headers;
  for (unsigned i = 0; i < h->section_count; ++i) {
    pe_section s;
    pe_section_at(*image, *h, i, &s);
    if (s.raw_size && s.raw_offset < first_raw) first_raw = s.raw_offset;
  }
  if (header_at + pe_section_header_size > first_raw || header_at + pe_section_header_size > image->size()) {
    *err = "no room in the image's headers for another section header";
    return -1;
  }
  for (uint64_t i = header_at; i < header_at + pe_section_header_size; ++i)
    if ((*image)[i] != 0) {
      *err = "the space after the section table is in use";
      return -1;
    }
  uint64_t raw_offset = align_up(image->size(), layout.file_alignment);
  uint64_t raw_size = align_up(data.size(), layout.file_alignment);
  uint64_t image_end = align_up(uint64_t{address} + data.size(), layout.section_alignment);
  if (raw_offset + raw_size > 0xffffffffu || image_end > 0xffffffffu ||
      uint64_t{layout.size_of_initialized_data} + raw_size > 0xffffffffu) {
    *err = "the image would pass 4 GiB";
    return -1;
  }
  image->resize(raw_offset, 0);
  image->insert(image->end(), data.begin(), data.end());
  image->resize(raw_offset + raw_size, 0);

  std::span<uint8_t> b(*image);
  uint8_t* header = &b[header_at];
  std::strncpy(reinterpret_cast<char*>(header), name, 8);
  put32(b, header_at + pe_sh_virtual_size, static_cast<uint32_t>(data.size()));
  put32(b, header_at + pe_sh_virtual_address, address);
  put32(b, header_at + pe_sh_raw_size, static_cast<uint32_t>(raw_size));
  put32(b, header_at + pe_sh_raw_offset, static_cast<uint32_t>(raw_offset));
  put32(b, header_at + pe_sh_characteristics, characteristics);
  ++h->section_count;
  put16(b, h->pe_offset + section_count_field, h->section_count);
  put32(b, h->optional_offset + pe_opt_size_of_image, static_cast<uint32_t>(image_end));
  put32(b, h->optional_offset + pe_opt_size_of_initialized_data,
        static_cast<uint32_t>(layout.size_of_initialized_data + raw_size));
  return 0;
}

namespace {

constexpr uint64_t symbol_table_field = 4 + 8;  // PointerToSymbolTable, from the signature
constexpr unsigned pe_dir_debug = 6;
constexpr uint64_t debug_entry_size = 28;
constexpr uint64_t debug_entry_raw_pointer = 24;

// A section's new bytes and what moves because of them.
struct section_change {
  pe_section target;
  uint64_t data_size;      // the section's new virtual size
  uint64_t old_raw_end;    // file offset where its old bytes end
  uint64_t raw_size;       // its new size in the file
  int64_t raw_delta;       // how far the file's bytes behind it move
  uint64_t next_address;   // address of the section after it in memory, 0 when none
  uint64_t address_delta;  // how far the sections from next_address move up in memory
};

// The section table, all of it: 0, or -1 with a message.
int read_sections(std::span<const uint8_t> image, const pe_headers& h, std::vector<pe_section>* sections,
                  std::string* err) {
  sections->resize(h.section_count);
  for (unsigned i = 0; i < h.section_count; ++i)
    if (pe_section_at(image, h, i, &(*sections)[i]) != 0) {
      *err = "cannot read the image's section table";
      return -1;
    }
  return 0;
}

// What giving target data_size bytes changes: the section keeps its file size when the
// data fits, so that nothing else moves in the file; it may grow in memory only when
// every section after it can move up. 0, or -1 with a message.
int plan_section_change(const std::vector<pe_section>& sections, const pe_layout& layout, const pe_section& target,
                        uint64_t data_size, uint64_t image_size, section_change* out, std::string* err) {
  const uint64_t fa = layout.file_alignment, sa = layout.section_alignment;
  section_change c{target, data_size, uint64_t{target.raw_offset} + target.raw_size, 0, 0, 0, 0};
  if (target.raw_size == 0 || target.raw_offset % fa || target.raw_size % fa || c.old_raw_end > image_size) {
    *err = "section " + std::string(target.name) + " is not laid out at the file alignment";
    return -1;
  }
  // Room in memory: up to the next section's address.
  for (const pe_section& s : sections)
    if (s.virtual_address > target.virtual_address && (c.next_address == 0 || s.virtual_address < c.next_address))
      c.next_address = s.virtual_address;
  const uint64_t needed = align_up(data_size, fa);
  c.raw_size = needed <= target.raw_size ? target.raw_size : needed;
  const uint64_t end_address = align_up(uint64_t{target.virtual_address} + data_size, sa);
  c.raw_delta = static_cast<int64_t>(c.raw_size) - static_cast<int64_t>(target.raw_size);
  c.address_delta = c.next_address && end_address > c.next_address ? end_address - c.next_address : 0;
  if (c.address_delta)
    for (const pe_section& s : sections)
      if (s.virtual_address > target.virtual_address && !(s.characteristics & pe_section_discardable)) {
        *err = "section " + std::string(target.name) + " cannot grow: section " + s.name + " follows it in memory";
        return -1;
      }
  if (uint64_t{layout.size_of_image} + c.address_delta > 0xffffffffu ||
      image_size + c.raw_size > 0xffffffffu + uint64_t{target.raw_size}) {
    *err = "the image would pass 4 GiB";
    return -1;
  }
  *out = c;
  return 0;
}

// A file offset as it will be once the bytes behind the section's old end have moved.
uint64_t moved_offset(const section_change& c, uint64_t offset) {
  return offset >= c.old_raw_end ? static_cast<uint64_t>(static_cast<int64_t>(offset) + c.raw_delta) : offset;
}

// The file offsets that the headers and the debug directory hold: the symbol table's
// and each debug entry's raw data pointer follow the bytes they point to.
void move_file_pointers(std::span<uint8_t> b, const pe_headers& h, const std::vector<pe_section>& sections,
                        const section_change& c) {
  uint64_t symbols_at = h.pe_offset + symbol_table_field;
  uint32_t symbols = le32(b, symbols_at);
  if (symbols) put32(b, symbols_at, static_cast<uint32_t>(moved_offset(c, symbols)));
  pe_directory debug;
  if (pe_data_directory(b, h, pe_dir_debug, &debug) != 0 || !debug.address) return;
  for (const pe_section& s : sections) {
    uint64_t extent = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (debug.address < s.virtual_address || debug.address - s.virtual_address >= extent) continue;
    uint64_t at = uint64_t{s.raw_offset} + (debug.address - s.virtual_address);
    for (uint64_t e = 0; e + debug_entry_size <= debug.size; e += debug_entry_size) {
      uint64_t field = at + e + debug_entry_raw_pointer;
      if (field + 4 > b.size() || field + 4 > uint64_t{s.raw_offset} + s.raw_size) break;
      uint32_t raw = le32(b, field);
      if (raw) put32(b, field, static_cast<uint32_t>(moved_offset(c, raw)));
    }
  }
}

// The sections after the target, in the file and in memory: their headers, and the data
// directories that lie in a section moving up. The target's own header gets its sizes.
void move_section_headers(std::span<uint8_t> b, const pe_headers& h, const std::vector<pe_section>& sections,
                          const section_change& c) {
  if (c.address_delta)
    for (unsigned d = 0; d < h.directory_count; ++d) {
      pe_directory dir;
      if (d == pe_dir_security || pe_data_directory(b, h, d, &dir) != 0 || !dir.address) continue;
      if (c.next_address && dir.address >= c.next_address)
        put32(b, dir.entry_offset, static_cast<uint32_t>(dir.address + c.address_delta));
    }
  for (const pe_section& s : sections) {
    if (s.header_offset == c.target.header_offset) continue;
    if (s.raw_size && s.raw_offset >= c.old_raw_end)
      put32(b, s.header_offset + pe_sh_raw_offset, static_cast<uint32_t>(moved_offset(c, s.raw_offset)));
    if (c.address_delta && s.virtual_address > c.target.virtual_address)
      put32(b, s.header_offset + pe_sh_virtual_address, static_cast<uint32_t>(s.virtual_address + c.address_delta));
  }
  put32(b, c.target.header_offset + pe_sh_virtual_size, static_cast<uint32_t>(c.data_size));
  put32(b, c.target.header_offset + pe_sh_raw_size, static_cast<uint32_t>(c.raw_size));
}

// SizeOfImage from the section headers as they now stand, and SizeOfInitializedData
// when the target holds initialised data.
void update_image_sizes(std::span<uint8_t> b, const pe_headers& h, const pe_layout& layout, const section_change& c) {
  uint64_t image_end = 0;
  for (unsigned i = 0; i < h.section_count; ++i) {
    pe_section s;
    pe_section_at(b, h, i, &s);
    uint64_t size = s.virtual_size ? s.virtual_size : s.raw_size;
    if (uint64_t{s.virtual_address} + size > image_end) image_end = uint64_t{s.virtual_address} + size;
  }
  put32(b, h.optional_offset + pe_opt_size_of_image,
        static_cast<uint32_t>(align_up(image_end, layout.section_alignment)));
  if (c.target.characteristics & pe_section_initialized_data)
    put32(b, h.optional_offset + pe_opt_size_of_initialized_data,
          static_cast<uint32_t>(static_cast<int64_t>(layout.size_of_initialized_data) + c.raw_delta));
}

}  // namespace

int pe_replace_section_data(std::vector<uint8_t>* image, pe_headers* h, unsigned index, std::span<const uint8_t> data,
                            std::string* err) {
  pe_layout layout;
  pe_section target;
  if (pe_read_layout(*image, *h, &layout) != 0 || pe_section_at(*image, *h, index, &target) != 0) {
    *err = "cannot read the image's section layout";
    return -1;
  }
  std::vector<pe_section> sections;
  section_change change;
  if (read_sections(*image, *h, &sections, err) != 0 ||
      plan_section_change(sections, layout, target, data.size(), image->size(), &change, err) != 0)
    return -1;

  // The offsets and addresses first, while the bytes stand where the headers say.
  move_file_pointers(*image, *h, sections, change);
  move_section_headers(*image, *h, sections, change);
  // The section's bytes: the new data and zero padding in place of the old.
  std::vector<uint8_t> padded(data.begin(), data.end());
  padded.resize(change.raw_size, 0);
  image->erase(image->begin() + target.raw_offset, image->begin() + static_cast<ptrdiff_t>(change.old_raw_end));
  image->insert(image->begin() + target.raw_offset, padded.begin(), padded.end());
  update_image_sizes(*image, *h, layout, change);
  return 0;
}
