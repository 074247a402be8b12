// Durations in the unit of the platform's file and process times (FILETIME): 100 ns.
// Platform-free, for the rules that compare such times (private_dir/cache_record.h).
#pragma once

#include <cstdint>

inline constexpr uint64_t ticks_per_second = 10000000;
inline constexpr uint64_t ticks_per_minute = 60 * ticks_per_second;
inline constexpr uint64_t ticks_per_day = 24 * 60 * ticks_per_minute;
