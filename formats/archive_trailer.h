// The archive trailer: the 58 bytes that end a packed executable or a .qir archive (in a
// signed file, the 58 bytes in front of the certificate table and its padding).
//
//   offset  size  field
//        0    40  cache name, ASCII (qirpack writes 40 lower-case hex digits)
//       40     6  marker: a zero byte, then "CACHE"
//       46     4  length, big-endian: the appended bytes from the end of the launcher
//                 image up to and including the marker
//       50     8  tag: "\nQIR.pm\n"
//
// The archive therefore begins at the trailer's end minus 12 minus the length, and ends
// where the trailer begins. Allocation-free.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t trailer_size = 58;
constexpr size_t trailer_cache_name_offset = 0;
constexpr size_t trailer_cache_name_size = 40;
constexpr size_t trailer_marker_offset = 40;
constexpr size_t trailer_marker_size = 6;
constexpr size_t trailer_length_offset = 46;
constexpr size_t trailer_length_size = 4;
constexpr size_t trailer_tag_offset = 50;
constexpr size_t trailer_tag_size = 8;
// The trailer's bytes that the length counts (name and marker), and those it does not.
constexpr size_t trailer_counted_size = trailer_length_offset;
constexpr size_t trailer_uncounted_size = trailer_size - trailer_counted_size;

extern const uint8_t trailer_marker[trailer_marker_size];  // "\0CACHE"
extern const uint8_t trailer_tag[trailer_tag_size];        // "\nQIR.pm\n"

// Writes a trailer: the cache name's 40 bytes, the marker, appended_size (the bytes
// after the launcher image up to and including the marker), the tag.
void write_trailer(const char cache_name[trailer_cache_name_size], uint32_t appended_size, uint8_t out[trailer_size]);

// True when the 58 bytes carry the marker at its place: they are a trailer.
bool trailer_has_marker(const uint8_t trailer[trailer_size]);

// True when the tag at the trailer's end is right.
bool trailer_has_tag(const uint8_t trailer[trailer_size]);

// The length field.
uint32_t trailer_length(const uint8_t trailer[trailer_size]);

// The cache name, up to its first zero byte, as a string in out.
void read_trailer_cache_name(const uint8_t trailer[trailer_size], char out[trailer_cache_name_size + 1]);

struct trailer_span {
  uint64_t archive_begin;  // first byte of the archive
  uint64_t archive_end;    // one past its last byte: where the trailer begins
};

// Where the archive lies for a trailer that ends at offset end: 0, or -1 when the
// length reaches in front of the file's start or past the trailer.
int trailer_archive_span(const uint8_t trailer[trailer_size], uint64_t end, trailer_span* out);
