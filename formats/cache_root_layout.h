// The cache-root record: 256 bytes in the launcher's read-only data that a packaging
// step may fill in the file with the template of the folder the launcher's base
// directory goes under (cache_root_template.h), found there by its marker.
//
//   offset  size  as built                  filled
//        0    18  "__QIR_CACHE_ROOT__"      the same
//       18   238  NUL bytes (the field)     the template in UTF-8 (1 to 237 bytes),
//                                           NUL bytes up to the field's end
//
// The field's last byte stays NUL, so the template always ends within the record. An
// empty field is the default: the temp root.
#pragma once

#include <cstddef>

constexpr size_t cache_root_record_size = 256;
constexpr char cache_root_marker[] = "__QIR_CACHE_ROOT__";
constexpr size_t cache_root_marker_size = sizeof cache_root_marker - 1;
constexpr size_t cache_root_field_offset = cache_root_marker_size;
constexpr size_t cache_root_field_size = cache_root_record_size - cache_root_marker_size;
constexpr size_t cache_root_template_max = cache_root_field_size - 1;
// The record as built: the marker, then NUL bytes (those the array's size adds). A
// macro, because only a string literal can initialise the launcher's volatile array.
#define QIR_CACHE_ROOT_UNFILLED "__QIR_CACHE_ROOT__"

static_assert(sizeof QIR_CACHE_ROOT_UNFILLED - 1 == cache_root_marker_size);
static_assert(cache_root_template_max == 237);
