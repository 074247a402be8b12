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
// The optional header's size in the two standard forms.
constexpr uint16_t pe32_optional_size = 224;
constexpr uint16_t pe32plus_optional_size = 240;

constexpr uint16_t pe_machine_amd64 = 0x8664;
constexpr uint16_t pe_characteristic_dll = 0x2000;

constexpr uint16_t pe_subsystem_windows = 2;
constexpr uint16_t pe_subsystem_console = 3;

// The DOS header, and where in it e_lfanew gives the PE signature's offset.
constexpr size_t pe_dos_header_size = 64;
constexpr uint64_t pe_lfanew_offset = 0x3c;
constexpr size_t pe_file_header_size = 20;
// The PE signature, the file header and the optional header's magic: the bytes that
// tell what kind of image a file is.
constexpr size_t pe_signature_head_size = 4 + pe_file_header_size + 2;

// Offsets inside the optional header, the same in both forms.
constexpr uint64_t pe_opt_size_of_initialized_data = 8;
constexpr uint64_t pe_opt_section_alignment = 32;
constexpr uint64_t pe_opt_file_alignment = 36;
constexpr uint64_t pe_opt_size_of_image = 56;
constexpr uint64_t pe_opt_size_of_headers = 60;
constexpr uint64_t pe_opt_checksum = 64;
constexpr uint64_t pe_opt_subsystem = 68;
// The Subsystem field from the PE signature: signature, file header, then the field.
constexpr uint64_t pe_subsystem_from_signature = 4 + pe_file_header_size + pe_opt_subsystem;

// Data directory indices this project reads.
constexpr unsigned pe_dir_resource = 2;
// The security directory: unlike the others it holds a file offset, not an address,
// and names the certificate table that signing appends to the file.
constexpr unsigned pe_dir_security = 4;

constexpr size_t pe_section_header_size = 40;
// Offsets inside a section header, after its 8 name bytes.
constexpr uint64_t pe_sh_virtual_size = 8;
constexpr uint64_t pe_sh_virtual_address = 12;
constexpr uint64_t pe_sh_raw_size = 16;
constexpr uint64_t pe_sh_raw_offset = 20;
constexpr uint64_t pe_sh_characteristics = 36;

// A DOS header: 0 with *pe_offset its e_lfanew when dos holds at least
// pe_dos_header_size bytes that begin with "MZ", -1 otherwise.
int pe_dos_header(std::span<const uint8_t> dos, uint32_t* pe_offset);

struct pe_signature_head {
  uint16_t machine;
  uint16_t section_count;
  uint16_t optional_size;
  uint16_t characteristics;
  uint16_t magic;
};

// The bytes at the PE offset: 0 with *out filled when head holds at least
// pe_signature_head_size bytes that begin with "PE\0\0", -1 otherwise.
int pe_read_signature_head(std::span<const uint8_t> head, pe_signature_head* out);

enum class pe_head_status { ok, no_dos_header, no_signature };

// The signature head of the image in bytes: its DOS header, then the bytes at its PE
// offset. ok with *out filled; which of the two is missing otherwise.
pe_head_status pe_image_head(std::span<const uint8_t> bytes, pe_signature_head* out);

// True for the two standard forms: magic 0x10b with 224 bytes of optional header, or
// 0x20b with 240 (a known magic with the other size is neither).
bool pe_standard_optional_header(uint16_t magic, uint16_t optional_size);

// Offset of the Subsystem field of the image whose first bytes are bytes: 0 with *at set
// when the DOS header and the PE signature are in place and the field lies inside bytes,
// -1 otherwise.
int pe_subsystem_field(std::span<const uint8_t> bytes, uint64_t* at);

struct pe_headers {
  uint64_t pe_offset;  // "PE\0\0", as the DOS header's e_lfanew gives it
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
  uint32_t address;  // an address in the image, or a file offset (security directory)
  uint32_t size;
  uint64_t entry_offset;  // file offset of the 8-byte entry itself
};

struct pe_section {
  char name[9];  // the 8 name bytes and a terminator
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t characteristics;
  uint64_t header_offset;  // file offset of the 40-byte section header
};

// Section characteristics.
constexpr uint32_t pe_section_initialized_data = 0x00000040;
constexpr uint32_t pe_section_discardable = 0x02000000;
constexpr uint32_t pe_section_execute = 0x20000000;
constexpr uint32_t pe_section_read = 0x40000000;
constexpr uint32_t pe_section_write = 0x80000000;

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
int pe_data_directory(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index, pe_directory* out);

// Section header index: 0 with *out filled when index < section_count and its header
// lies inside bytes, -1 otherwise.
int pe_section_at(std::span<const uint8_t> bytes, const pe_headers& h, unsigned index, pe_section* out);

// The certificate table of a signed file of file_size bytes whose first bytes are bytes:
// 0 with *out its entry when the security directory is present, not empty, at least 8
// bytes long (one certificate header) and ends exactly at the end of the file. Any other
// security directory (absent, zero, past the end, ending elsewhere) means no signature:
// -1.
int pe_certificate_table(std::span<const uint8_t> bytes, const pe_headers& h, uint64_t file_size, pe_directory* out);
