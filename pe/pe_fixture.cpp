/*
 * Builds PE images in memory for tests, byte by byte: fixture_image lays out the DOS header, the
 * signature, the file and optional headers and two section headers over zero filler, and
 * fixture_sign and fixture_dll_importing start from such an image and patch further fields. All
 * fields are stored little-endian through store16 and store32, which index the vector directly, so
 * every offset a caller passes must lie inside it.
 */
#include "pe/pe_fixture.h"

#include <cstring>

#include "pe/pe_headers.h"

void store16(std::vector<uint8_t>* bytes, size_t offset, uint16_t value) {
  (*bytes)[offset] = static_cast<uint8_t>(value);
  (*bytes)[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void store32(std::vector<uint8_t>* bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; i++) (*bytes)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// 24 is the signature and the 20-byte file header; 96 or 112 is where the directories start in a
// PE32 or PE32+ optional header. Example: entry 4 of a PE32+ image lies at 0x80 + 24 + 112 + 32 =
// 0x128.
size_t fixture_directory_offset(unsigned index, bool pe32) {
  return fixture_pe_offset + 24 + (pe32 ? 96 : 112) + 8 * index;
}

std::vector<uint8_t> fixture_image(bool pe32, size_t image_size) {
  // At least 0x400 bytes: the PE32+ section table ends at 0x80 + 24 + 240 + 80 = 0x1d8, and the
  // sections' raw data starts at 0x400.
  std::vector<uint8_t> b(image_size < 0x400 ? 0x400 : image_size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  store32(&b, 0x3c, fixture_pe_offset);
  std::memcpy(&b[fixture_pe_offset], "PE\0\0", 4);
  size_t file_header = fixture_pe_offset + 4;
  uint16_t optional_size = pe32 ? 224 : 240;
  store16(&b, file_header, pe32 ? 0x14c : 0x8664);
  store16(&b, file_header + 2, 2);
  store16(&b, file_header + 16, optional_size);
  size_t optional = file_header + 20;
  store16(&b, optional, pe32 ? pe32_magic : pe32plus_magic);
  store32(&b, optional + 60, fixture_size_of_headers);
  // NumberOfRvaAndSizes, at 92 or 108 in the optional header, declares all 16 directories.
  store32(&b, optional + (pe32 ? 92 : 108), 16);
  size_t sections = optional + optional_size;
  const char* names[2] = {".text", ".rsrc"};
  for (int i = 0; i < 2; i++) {
    size_t at = sections + 40 * i;
    std::memcpy(&b[at], names[i], std::strlen(names[i]));
    store32(&b, at + 8, 0x100);                                 // virtual size
    store32(&b, at + 12, 0x1000 * (i + 1));                     // virtual address
    store32(&b, at + 16, 0x100);                                // raw size
    // The sections' raw data lie at 0x400 and 0x500, 0x100 bytes each, so the default 0x600-byte
    // image ends right after .rsrc.
    store32(&b, at + 20, fixture_size_of_headers + 0x100 * i);  // raw offset
  }
  return b;
}

void fixture_sign(std::vector<uint8_t>* file, uint32_t table_size) {
  while (file->size() % 8) file->push_back(0);
  uint32_t start = static_cast<uint32_t>(file->size());
  file->resize(file->size() + table_size, 0xa5);
  store32(file, start, table_size);  // dwLength
  store16(file, start + 4, 0x0200);  // wRevision
  store16(file, start + 6, 0x0002);  // wCertificateType: PKCS#7 signed data
  // Found with the PE32+ layout, which is why the file must start with a PE32+ image; the
  // directory holds the table's file offset, not an address.
  size_t entry = fixture_directory_offset(pe_dir_security);
  store32(file, entry, start);
  store32(file, entry + 4, table_size);
}

std::vector<uint8_t> fixture_dll_importing(const std::vector<std::string>& names) {
  std::vector<uint8_t> b = fixture_image(false, 0x800);
  size_t file_header = fixture_pe_offset + 4;
  // With one section only the first header counts; it keeps fixture_image's address 0x1000 and raw
  // offset 0x400 and gets the name .idata and a size of 0x400.
  store16(&b, file_header + 2, 1);        // one section
  store16(&b, file_header + 18, 0x2022);  // DLL, large-address aware, executable
  size_t section = file_header + 20 + 240;
  std::memcpy(&b[section], ".idata\0", 8);
  store32(&b, section + 8, 0x400);
  store32(&b, section + 16, 0x400);
  // Descriptors take 20 bytes each plus a closing zero one, left by the filler; the names follow
  // them. Example: two names give 60 bytes of descriptors, so the first name lies at address
  // 0x1000 + 60 = 0x103c.
  size_t descriptors = 20 * (names.size() + 1);
  size_t name_at = descriptors;
  for (size_t i = 0; i < names.size(); i++) {
    store32(&b, fixture_import_offset + 20 * i + 12, static_cast<uint32_t>(fixture_import_address + name_at));
    std::memcpy(&b[fixture_import_offset + name_at], names[i].c_str(), names[i].size() + 1);
    name_at += names[i].size() + 1;
  }
  // Directory 1 is the import table; its size covers the descriptors only, not the names.
  size_t entry = fixture_directory_offset(1);
  store32(&b, entry, fixture_import_address);
  store32(&b, entry + 4, static_cast<uint32_t>(descriptors));
  return b;
}
