// Checks on a launcher file before it is packed, and the clean slot inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/clean_slot_layout.h"

// 0 when bytes look like a PE image: "MZ", then at the offset stored at 0x3c the
// signature "PE\0\0". Otherwise -1 with a message.
int check_pe_image(const std::vector<uint8_t>& bytes, std::string* err);

// Number of unfilled clean slots in bytes; *first receives the offset of the first.
int count_clean_slots(const std::vector<uint8_t>& bytes, size_t* first);

// True when the clean marker appears with a field that is already filled; *value
// (may be nullptr) then receives the text behind "QIR_CLEAN=" up to the slot's NUL
// bytes, trailing blanks removed.
bool has_filled_clean_slot(const std::vector<uint8_t>& bytes, std::string* value = nullptr);

// 0 when value may be written into the slot: 1 to 5 printable ASCII characters
// other than the blank. Otherwise -1 with a message.
int check_clean_value(const std::string& value, std::string* err);

// Writes "QIR_CLEAN=" and value behind the marker of the slot at offset, blank-padded
// to the field's 15 characters. value must pass check_clean_value.
void fill_clean_slot(std::vector<uint8_t>* bytes, size_t offset, const std::string& value);

// 0 when bytes can be packed: a PE image with exactly one unfilled clean slot and no
// archive trailer (at its end, or in front of its signature); *slot receives the slot's offset. Otherwise -1 with a
// message naming the reason.
int check_launcher(const std::vector<uint8_t>& bytes, size_t* slot, std::string* err);

// Sets the image checksum field of a PE image to zero (the output's is computed over the
// whole file once it is written).
void clear_image_checksum(std::vector<uint8_t>* bytes);
