// Between a loaded image and the file it was loaded from: whether a file's headers
// describe the same image as the headers mapped in memory, and where in the file the
// bytes at an address of the image lie. Allocation-free, like the header reader.
#pragma once

#include "pe/pe_headers.h"

#include <cstdint>
#include <span>

// True when file_headers (the first bytes of a file) and image_headers (the first bytes
// of a loaded image) both parse and agree on the file header, the size of the image and
// of the headers, the checksum and every section header. The preferred base is not
// compared: a loader that moves the image may record where it put it.
bool pe_same_image(std::span<const uint8_t> file_headers, std::span<const uint8_t> image_headers);

// The file offset of the length bytes at address (relative to the image's base): 0 with
// *offset set when they lie wholly inside one section's bytes in the file, -1 otherwise
// (in the headers, past a section's raw bytes, across two sections, or empty).
int pe_file_offset_of(std::span<const uint8_t> headers, const pe_headers& h, uint64_t address, uint64_t length,
                      uint64_t* offset);
