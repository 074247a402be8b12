// Reading and making the few PE header fields the stamping and slot tests look at,
// on file contents held in a string.
#pragma once

#include <cstdint>
#include <string>

uint16_t get_le16(const std::string& bytes, size_t at);
uint32_t get_le32(const std::string& bytes, size_t at);
void put_le16(std::string* bytes, size_t at, uint16_t value);
void put_le32(std::string* bytes, size_t at, uint32_t value);

// Offset of the PE signature (the 32-bit field at 60), or 0 when the bytes are too short.
uint32_t pe_offset(const std::string& image);
// Offset of the Subsystem field (PE offset + 92), or 0 when the bytes are too short.
size_t subsystem_offset(const std::string& image);
// The Subsystem value, or -1 when the bytes are too short.
int subsystem_of(const std::string& image);

// One section of the section table.
struct pe_section {
  std::string name;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
};
// The section whose file data holds [offset, offset + length), or false.
bool section_holding(const std::string& image, size_t offset, size_t length, pe_section* out);

// A header fixture: "MZ" DOS header, a PE signature at pe_at, a file header with the
// optional header's size, and the magic; everything else a byte pattern so that any
// stray write shows. size 0 means: up to the end of the optional header.
struct pe_fixture {
  std::string dos_magic = "MZ";
  uint32_t pe_at = 0x80;
  std::string signature = std::string("PE\0\0", 4);
  uint16_t optional_size = 240;
  uint16_t magic = 0x20B;
  uint16_t subsystem = 3;
  size_t size = 0;
};
std::string make_pe(const pe_fixture& f);
