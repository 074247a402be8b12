// Test fixtures: the headers of a small PE image, built byte by byte, and a signed file
// made of such an image, an optional appended block and a certificate table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t fixture_pe_offset = 0x80;
constexpr uint32_t fixture_size_of_headers = 0x400;

// An image of image_size bytes (at least 0x400) whose headers are PE32+ (or PE32 when
// pe32 is set): MZ, e_lfanew 0x80, 16 data directories, two sections ".text" and
// ".rsrc", zero filler elsewhere.
std::vector<uint8_t> fixture_image(bool pe32 = false, size_t image_size = 0x600);

// Little-endian stores into bytes at offset.
void store16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value);
void store32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value);

// File offset of data directory entry index in a fixture_image.
size_t fixture_directory_offset(unsigned index, bool pe32 = false);

// Signs file as a signing tool would: zero bytes up to a multiple of 8, then a
// certificate table of table_size bytes (an 8-byte header, then filler), recorded in the
// security directory. file must start with a PE32+ fixture_image.
void fixture_sign(std::vector<uint8_t>* file, uint32_t table_size = 0x500);

// A PE32+ x64 DLL (a fixture_image with the DLL flag) that imports the DLLs names: one
// section at address 0x1000, file offset 0x400, 0x400 bytes long, holding the import
// descriptors (ended by a zero one) and then the names; the import directory names it.
// At most 0x400 bytes of descriptors and names.
std::vector<uint8_t> fixture_dll_importing(const std::vector<std::string>& names);

// Where fixture_dll_importing puts things.
constexpr uint32_t fixture_import_address = 0x1000;
constexpr uint32_t fixture_import_offset = 0x400;
