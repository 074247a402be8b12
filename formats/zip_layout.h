// The zip archive as qirpack writes it and the host's reader reads it: a local header in
// front of each entry's data, a central directory of one header per entry, and the
// end-of-central-directory record that closes the archive. Fields are little-endian;
// offsets count from the start of their record. No zip64: a 32-bit field (or a 16-bit
// count) of all ones stands for a zip64 record, which neither side handles.
#pragma once

#include <cstddef>
#include <cstdint>

// Local file header, then the name and the extra field, then the entry's data.
constexpr uint32_t zip_local_signature = 0x04034b50;  // "PK\3\4"
constexpr size_t zip_local_header_size = 30;
constexpr size_t zip_local_version_needed = 4;
constexpr size_t zip_local_flags = 6;
constexpr size_t zip_local_method = 8;
constexpr size_t zip_local_time = 10;
constexpr size_t zip_local_date = 12;
constexpr size_t zip_local_crc = 14;
constexpr size_t zip_local_packed_size = 18;
constexpr size_t zip_local_size = 22;
constexpr size_t zip_local_name_length = 26;
constexpr size_t zip_local_extra_length = 28;

// Central directory header, then the name, the extra field and the comment.
constexpr uint32_t zip_central_signature = 0x02014b50;  // "PK\1\2"
constexpr size_t zip_central_header_size = 46;
constexpr size_t zip_central_version_made_by = 4;
constexpr size_t zip_central_version_needed = 6;
constexpr size_t zip_central_flags = 8;
constexpr size_t zip_central_method = 10;
constexpr size_t zip_central_time = 12;
constexpr size_t zip_central_date = 14;
constexpr size_t zip_central_crc = 16;
constexpr size_t zip_central_packed_size = 20;
constexpr size_t zip_central_size = 24;
constexpr size_t zip_central_name_length = 28;
constexpr size_t zip_central_extra_length = 30;
constexpr size_t zip_central_comment_length = 32;
constexpr size_t zip_central_disk = 34;
constexpr size_t zip_central_internal_attributes = 36;
constexpr size_t zip_central_external_attributes = 38;
constexpr size_t zip_central_local_offset = 42;

// End-of-central-directory record, then the archive comment, which ends the archive.
constexpr uint32_t zip_end_signature = 0x06054b50;  // "PK\5\6"
constexpr size_t zip_end_record_size = 22;
constexpr size_t zip_end_disk = 4;
constexpr size_t zip_end_directory_disk = 6;
constexpr size_t zip_end_disk_entries = 8;
constexpr size_t zip_end_entries = 10;
constexpr size_t zip_end_directory_size = 12;
constexpr size_t zip_end_directory_offset = 16;
constexpr size_t zip_end_comment_length = 20;
constexpr size_t zip_max_comment = 0xffff;

// Compression methods and general-purpose flags.
constexpr uint16_t zip_method_stored = 0;
constexpr uint16_t zip_method_deflated = 8;
constexpr uint16_t zip_flag_encrypted = 1 << 0;
constexpr uint16_t zip_flag_utf8_names = 1 << 11;

// The values that stand for a zip64 record.
constexpr uint32_t zip64_size_mark = 0xffffffffu;
constexpr uint16_t zip64_count_mark = 0xffff;
