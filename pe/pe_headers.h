// The headers of a Windows PE image, read from its first bytes: where the PE signature,
// the optional header, the checksum field, the data directories and the section table
// lie in the file. Allocation-free and exception-free, so that the launcher, the host's
// archive reader and the packaging tool share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr uint16_t pe32_magic = 0x10b;
constexpr uint16_t pe32plus_magic = 0x20b;

// Data directory indices this project reads.
constexpr unsigned pe_dir_resource = 2;
// The security directory: unlike the others it holds a file offset, not an address,
// and names the certificate table that signing appends to the file.
constexpr unsigned pe_dir_security = 4;

constexpr size_t pe_section_header_size = 40;

struct pe_headers {
  uint64_t pe_offset;             // "PE\0\0", as the DOS header's e_lfanew gives it
  uint16_t machine;
  uint16_t section_count;
  uint16_t optional_size;         // size of the optional header, as the file header says
  uint16_t magic;                 // pe32_magic or pe32plus_magic
  uint64_t optional_offset;       // file offset of the optional header
  uint64_t checksum_offset;       // file offset of the 32-bit image checksum
  uint32_t size_of_headers;       // as the optional header says
  uint32_t directory_count;       // entries both declared and inside the optional header
  uint64_t directories_offset;    // file offset of data directory entry 0
  uint64_t section_table_offset;  // file offset of the first section header
};

struct pe_directory {
  uint32_t address;       // an address in the image, or a file offset (security directory)
  uint32_t size;
  uint64_t entry_offset;  // file offset of the 8-byte entry itself
};

struct pe_section {
  char name[9];  // the 8 name bytes and a terminator
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint64_t header_offset;  // file offset of the 40-byte section header
};

enum class pe_status {
  ok,
  not_pe,     // no "MZ", or no "PE\0\0" where e_lfanew points (inside the bytes)
  truncated,  // the bytes end before the optional header's fixed part does
  malformed,  // unknown optional header magic, or an optional header too small for it
};

// Parses the headers at the start of bytes, which may be the whole file or only its
// first block. On ok, *out is filled; every offset in it up to and including the
// directory entries lies inside bytes, except the section table.
pe_status pe_parse_headers(std::span<const uint8_t> bytes, pe_headers* out);

// Data directory entry index: 0 with *out filled when the entry exists and lies inside
// bytes, -1 otherwise.
int pe_data_directory(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index,
                      pe_directory* out);

// Section header index: 0 with *out filled when index < section_count and its header
// lies inside bytes, -1 otherwise.
int pe_section_at(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index,
                  pe_section* out);

// The certificate table of a signed file of file_size bytes whose first bytes are bytes:
// 0 with *out its entry when the security directory is present, not empty, at least 8
// bytes long (one certificate header) and ends exactly at the end of the file. Any other
// security directory (absent, zero, past the end, ending elsewhere) means no signature:
// -1.
int pe_certificate_table(std::span<const uint8_t> bytes, const pe_headers& h,
                         uint64_t file_size, pe_directory* out);

// The image checksum of a whole file, as the loader and the linker compute it: the
// 16-bit one's-complement-style sum of its little-endian words (the checksum field
// counted as zero, an odd last byte as a word of its own), plus the file's size.
uint32_t pe_image_checksum(std::span<const uint8_t> file, uint64_t checksum_offset);
