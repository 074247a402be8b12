// The clean slot: 34 bytes in the launcher's read-only data that a packaging step may
// fill in the file, found there by its marker.
//
//   offset  size  as built                  filled
//        0    17  "__ENV_QIR_CLEAN__"       the same
//       17    15  blanks (the field)        "QIR_CLEAN=", the value (1 to 5 characters),
//                                           blanks up to the field's end
//       32     2  two NUL bytes             the same
#pragma once

#include <cstddef>

constexpr size_t clean_slot_size = 34;
constexpr char clean_slot_marker[] = "__ENV_QIR_CLEAN__";
constexpr size_t clean_slot_marker_size = sizeof clean_slot_marker - 1;
constexpr size_t clean_slot_field_offset = clean_slot_marker_size;
constexpr size_t clean_slot_field_size = 15;
constexpr char clean_slot_prefix[] = "QIR_CLEAN=";
constexpr size_t clean_slot_prefix_size = sizeof clean_slot_prefix - 1;
constexpr size_t clean_slot_value_offset = clean_slot_field_offset + clean_slot_prefix_size;
constexpr size_t clean_slot_value_max = clean_slot_field_size - clean_slot_prefix_size;
// The slot as built, less its last NUL byte: marker, blank field, NUL. A macro, because
// only a string literal can initialise the launcher's volatile array.
#define QIR_CLEAN_SLOT_UNFILLED "__ENV_QIR_CLEAN__               "
constexpr char clean_slot_unfilled[] = QIR_CLEAN_SLOT_UNFILLED;

static_assert(clean_slot_field_offset + clean_slot_field_size + 2 == clean_slot_size);
static_assert(sizeof clean_slot_unfilled == clean_slot_size - 1);
static_assert(clean_slot_value_max == 5);
