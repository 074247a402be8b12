// The version record (RT_VERSION): fixed file and product versions, and a string table
// of names such as CompanyName and ProductName.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct version_number {
  uint16_t part[4] = {0, 0, 0, 0};
};

struct version_record {
  version_number file_version;
  version_number product_version;
  uint16_t language = 0x0409;  // US English
  uint16_t codepage = 1200;    // UTF-16
  // Name and value, in UTF-8, in the order they are written.
  std::vector<std::pair<std::string, std::string>> strings;
};

// Parses "A", "A.B", "A.B.C" or "A.B.C.D", each part a decimal number up to 65535;
// missing parts are 0. 0, or -1 with a message.
int parse_version_number(const std::string& text, version_number* out, std::string* err);

// "A.B.C.D".
std::string version_text(const version_number& v);

// Sets name to value in the string table, replacing an earlier value of that name.
void set_version_string(version_record* record, const std::string& name, const std::string& value);

// The RT_VERSION resource bytes (VS_VERSIONINFO with its StringFileInfo and
// VarFileInfo). Names and values must be valid UTF-8 (see utf8_to_utf16). Empty when
// the record would pass the 64 KiB its 16-bit lengths can count.
std::vector<uint8_t> encode_version_record(const version_record& record);

// UTF-16 of a UTF-8 string; false for malformed UTF-8 (overlong forms, surrogates, and
// code points beyond U+10FFFF included).
bool utf8_to_utf16(const std::string& text, std::u16string* out);

// Reads back a version record's fixed versions and its first string table (names and
// values in UTF-8, in stored order). 0, or -1 when the bytes are no version record.
int decode_version_record(std::span<const uint8_t> bytes, version_record* out);
