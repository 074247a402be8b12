#include "win/file_time.h"

// Joins FILETIME's two 32-bit halves into one tick count, the high half shifted up 32 bits.
uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

uint64_t now_ticks() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ticks_of(now);
}
