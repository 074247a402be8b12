// The clean slot in the launcher's read-only data; its layout is formats/clean_slot_layout.h.
#pragma once

#include "formats/clean_slot_layout.h"

extern "C" const volatile char qir_clean_slot[clean_slot_size];
