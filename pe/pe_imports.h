// The names of the DLLs an image imports, read from its import directory: the file
// offset of an address in the image, and a cursor over the import descriptors that
// yields each DLL name as a view into the bytes. Allocation-free and bounds-checked:
// a malformed file gives an error, never a read outside the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pe/pe_headers.h"

constexpr unsigned pe_dir_import = 1;
constexpr uint64_t pe_import_descriptor_size = 20;
// Longer names are not DLL names the loader would take (MAX_PATH).
constexpr size_t pe_import_name_max = 260;

// The file offset of address (relative to the image base): 0 with *offset set and
// *available the number of the file's bytes from there to the end of the section data
// (or of the headers) that holds it, clipped to bytes; -1 when no file bytes back it.
int pe_address_to_offset(std::span<const uint8_t> bytes, const pe_headers& h, uint32_t address, uint64_t* offset,
                         uint64_t* available);

struct pe_import_cursor {
  uint64_t next = 0;  // file offset of the next descriptor
  uint64_t end = 0;   // end of the file bytes that may hold descriptors
};

// What starting to read the import directory finds.
enum class pe_import_table {
  present,    // *cursor is set
  absent,     // the image imports nothing: no directory entry, or a zero one
  malformed,  // the directory lies outside the file's bytes
};

pe_import_table pe_imports_begin(std::span<const uint8_t> bytes, const pe_headers& h, pe_import_cursor* cursor);

// What reading the next descriptor gives.
enum class pe_import_step {
  name,       // *name is the next imported DLL's name
  end,        // the all-zero descriptor that ends the table
  malformed,  // the table runs out of its section before that, or a name is not backed
              // by the file, is empty, longer than pe_import_name_max or unterminated
};

pe_import_step pe_imports_next(std::span<const uint8_t> bytes, const pe_headers& h, pe_import_cursor* cursor,
                               std::string_view* name);
