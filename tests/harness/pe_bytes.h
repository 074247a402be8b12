// The few PE header fields the stamping and slot tests look at, on file contents held in
// a string, read through pe/.
#pragma once

#include <cstdint>
#include <string>

#include "pe/pe_headers.h"
#include "tests/harness/pe_fields.h"

uint16_t get_le16(const std::string& bytes, size_t at);
uint32_t get_le32(const std::string& bytes, size_t at);
void put_le16(std::string* bytes, size_t at, uint16_t value);
void put_le32(std::string* bytes, size_t at, uint32_t value);

// subsystem_offset and subsystem_of come from tests/harness/pe_fields.h.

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
