// Checks on a launcher file before it is packed, and the clean slot inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The slot as built: marker, 15 blanks (the field), two NUL bytes.
constexpr size_t clean_slot_size = 34;
constexpr size_t clean_marker_size = 17;
constexpr size_t clean_field_size = 15;
// Longest value behind "QIR_CLEAN=" in the field.
constexpr size_t clean_value_max = 5;

// 0 when bytes look like a PE image: "MZ", then at the offset stored at 0x3c the
// signature "PE\0\0". Otherwise -1 with a message.
int check_pe_image(const std::vector<uint8_t>& bytes, std::string* err);

// Number of unfilled clean slots in bytes; *first receives the offset of the first.
int count_clean_slots(const std::vector<uint8_t>& bytes, size_t* first);

// True when the clean marker appears with a field that is already filled.
bool has_filled_clean_slot(const std::vector<uint8_t>& bytes);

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
