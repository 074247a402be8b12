// Checks on a launcher file before it is packed, and the clean slot and the cache-root
// record inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/cache_root_layout.h"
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

// Number of unfilled cache-root records in bytes; *first receives the offset of the first.
int count_cache_root_records(const std::vector<uint8_t>& bytes, size_t* first);

// True when the cache-root marker appears with a filled field; *value (may be nullptr)
// then receives the template, up to its NUL bytes.
bool has_filled_cache_root(const std::vector<uint8_t>& bytes, std::string* value = nullptr);

// 0 when text may be written into the record: a template of the form the launcher
// expands (formats/cache_root_template.h) of 1 to 237 bytes. Otherwise -1 with a message.
int check_cache_root_value(const std::string& text, std::string* err);

// The offset of the launcher's one unfilled cache-root record, for --cache-root. 0, or
// -1 with a message naming the reason.
int find_cache_root_record(const std::vector<uint8_t>& bytes, size_t* offset, std::string* err);

// Writes text behind the marker of the record at offset, NUL bytes up to the field's
// end. text must pass check_cache_root_value.
void fill_cache_root(std::vector<uint8_t>* bytes, size_t offset, const std::string& text);

// 0 when bytes can be packed: a PE image with exactly one unfilled clean slot and no
// archive trailer (at its end, or in front of its signature); *slot receives the slot's offset. Otherwise -1 with a
// message naming the reason.
int check_launcher(const std::vector<uint8_t>& bytes, size_t* slot, std::string* err);

// Sets the image checksum field of a PE image to zero (the output's is computed over the
// whole file once it is written).
void clear_image_checksum(std::vector<uint8_t>* bytes);
