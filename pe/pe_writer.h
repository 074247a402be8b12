// Changes to a PE image held in memory, on top of pe_headers: the Subsystem field, a data
// directory entry, one more section at the end of the image, and a section's bytes
// replaced. The image checksum is pe/pe_checksum.h's.
// Used by the packaging tool; the headers must have been parsed from the same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pe/pe_headers.h"

// Section characteristics: initialised data, readable.
constexpr uint32_t pe_section_read_only_data = pe_section_initialized_data | pe_section_read;

// Fields of the optional header, at the same offsets in PE32 and PE32+.
struct pe_layout {
  uint32_t section_alignment;
  uint32_t file_alignment;
  uint32_t size_of_image;
  uint32_t size_of_initialized_data;
  uint16_t subsystem;
};

// Reads them; -1 when the optional header is too short or an alignment is not a power of
// two (file alignment at least 512 per the format, section alignment no smaller).
int pe_read_layout(std::span<const uint8_t> image, const pe_headers& h, pe_layout* out);

void pe_set_subsystem(std::span<uint8_t> image, const pe_headers& h, uint16_t subsystem);

// Sets data directory entry index; -1 when the entry does not exist.
int pe_set_data_directory(std::span<uint8_t> image, const pe_headers& h, unsigned index, uint32_t address,
                          uint32_t size);

// The address at which a section added after every existing one would be loaded.
// -1 when a section header cannot be read.
int pe_next_section_address(std::span<const uint8_t> image, const pe_headers& h, uint32_t* address);

// Appends a section named name (at most 8 characters) holding data, loaded at
// pe_next_section_address: its header goes after the last one, its bytes after the end of
// the file at a file-alignment boundary. Updates the section count, SizeOfImage and
// SizeOfInitializedData, and *h. 0, or -1 with a message (no room in the headers for
// another section header, or an image too large for 32-bit fields).
int pe_append_section(std::vector<uint8_t>* image, pe_headers* h, const char* name, std::span<const uint8_t> data,
                      uint32_t characteristics, std::string* err);

// Replaces the bytes of section index with data, so that the image keeps one copy of
// the section: in place when data fits in the section's file bytes and in the addresses
// before the next section; otherwise the image is rebuilt around the grown section. The
// sections after it in the file move back, and those after it in memory (allowed only
// when they are discardable, as relocations and debug data are: nothing in the image
// refers to them but the data directories) move up; the data directories, the symbol
// table and debug data pointers that lie behind follow them. Updates the section header,
// the section count's neighbours, SizeOfImage, SizeOfInitializedData and *h. 0, or -1
// with a message.
int pe_replace_section_data(std::vector<uint8_t>* image, pe_headers* h, unsigned index, std::span<const uint8_t> data,
                            std::string* err);
