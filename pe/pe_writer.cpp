#include "pe/pe_writer.h"

#include "pe/byte_order.h"

#include <cstring>

namespace {

// Offsets inside the optional header, the same in both forms.
constexpr uint64_t opt_size_of_initialized_data = 8;
constexpr uint64_t opt_section_alignment = 32;
constexpr uint64_t opt_file_alignment = 36;
constexpr uint64_t opt_size_of_image = 56;
constexpr uint64_t opt_subsystem = 68;
// NumberOfSections, from the signature: after "PE\0\0" and Machine.
constexpr uint64_t section_count_field = 6;

bool power_of_two(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

uint64_t align_up(uint64_t n, uint64_t a) { return (n + a - 1) / a * a; }

}  // namespace

int pe_read_layout(std::span<const uint8_t> image, const pe_headers& h, pe_layout* out) {
  if (h.optional_size < opt_subsystem + 2 || image.size() < h.optional_offset + opt_subsystem + 2)
    return -1;
  uint64_t o = h.optional_offset;
  out->section_alignment = le32(image, o + opt_section_alignment);
  out->file_alignment = le32(image, o + opt_file_alignment);
  out->size_of_image = le32(image, o + opt_size_of_image);
  out->size_of_initialized_data = le32(image, o + opt_size_of_initialized_data);
  out->subsystem = static_cast<uint16_t>(image[o + opt_subsystem] | (image[o + opt_subsystem + 1] << 8));
  if (!power_of_two(out->file_alignment) || !power_of_two(out->section_alignment) ||
      out->file_alignment < 512 || out->section_alignment < out->file_alignment)
    return -1;
  return 0;
}

void pe_set_subsystem(std::span<uint8_t> image, const pe_headers& h, uint16_t subsystem) {
  put16(image, h.optional_offset + opt_subsystem, subsystem);
}

int pe_set_data_directory(std::span<uint8_t> image, const pe_headers& h, unsigned index,
                          uint32_t address, uint32_t size) {
  pe_directory dir;
  if (pe_data_directory(image, h, index, &dir) != 0) return -1;
  put32(image, dir.entry_offset, address);
  put32(image, dir.entry_offset + 4, size);
  return 0;
}

int pe_next_section_address(std::span<const uint8_t> image, const pe_headers& h,
                            uint32_t* address) {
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

int pe_append_section(std::vector<uint8_t>* image, pe_headers* h, const char* name,
                      std::span<const uint8_t> data, uint32_t characteristics,
                      std::string* err) {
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
  put32(b, header_at + 8, static_cast<uint32_t>(data.size()));
  put32(b, header_at + 12, address);
  put32(b, header_at + 16, static_cast<uint32_t>(raw_size));
  put32(b, header_at + 20, static_cast<uint32_t>(raw_offset));
  put32(b, header_at + 36, characteristics);
  ++h->section_count;
  put16(b, h->pe_offset + section_count_field, h->section_count);
  put32(b, h->optional_offset + opt_size_of_image, static_cast<uint32_t>(image_end));
  put32(b, h->optional_offset + opt_size_of_initialized_data,
        static_cast<uint32_t>(layout.size_of_initialized_data + raw_size));
  return 0;
}

uint32_t pe_compute_checksum(std::span<const uint8_t> file, const pe_headers& h) {
  uint64_t sum = 0;
  auto byte = [&](size_t i) -> uint32_t {
    if (i >= file.size() || (i >= h.checksum_offset && i < h.checksum_offset + 4)) return 0;
    return file[i];
  };
  for (size_t i = 0; i < file.size(); i += 2) {
    uint32_t word = byte(i) | byte(i + 1) << 8;
    sum += word;
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}

void pe_update_checksum(std::span<uint8_t> file, const pe_headers& h) {
  put32(file, h.checksum_offset, pe_compute_checksum(file, h));
}
