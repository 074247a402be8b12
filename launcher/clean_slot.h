// Layout of the clean slot in the launcher's read-only data.
#pragma once

constexpr int clean_slot_size = 34;
constexpr int clean_slot_marker_size = 17;  // "__ENV_QIR_CLEAN__"
constexpr int clean_slot_value_offset = 27;  // behind "QIR_CLEAN=" at offset 17

extern "C" const volatile char qir_clean_slot[clean_slot_size];
