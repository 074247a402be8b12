// File and process times (FILETIME) as one number of 100-ns ticks since 1601, so that
// they compare and subtract as integers; durations in that unit are in ticks.h.
#pragma once

#include "win/ticks.h"

#include <windows.h>

#include <cstdint>

uint64_t ticks_of(const FILETIME& time);

// The system time now, in ticks.
uint64_t now_ticks();
