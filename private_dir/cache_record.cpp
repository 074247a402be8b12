// Names and records of cache pruning: strict, since what matches may be removed.
#include "private_dir/cache_record.h"

#include "private_dir/cache_name.h"
#include "private_dir/leftover_name.h"

#include <cstdio>
#include <cstring>

bool parse_program_record(const char* bytes, size_t length, size_t* path_length) {
  // The path needs at least one byte, so "\n" alone fails; "C:\a\n" (length 5) gives a path length
  // of 4.
  if (length < 2 || bytes[length - 1] != '\n') return false;
  for (size_t i = 0; i + 1 < length; i++)
    if (bytes[i] == '\n' || bytes[i] == '\0' || bytes[i] == '\r') return false;
  *path_length = length - 1;
  return true;
}

bool is_cache_dir_name(const char* name) {
  // A bare "cache-" fails, since an empty name is not safe.
  return std::strncmp(name, "cache-", 6) == 0 && cache_name_is_safe(name + 6);
}

void tombstone_name(const char* prefix, unsigned long pid, unsigned sequence, char* out, size_t size) {
  // For prefix "", pid 1234 and sequence 2 this gives "tomb-1234-2"; snprintf cuts the name short
  // to fit size.
  std::snprintf(out, size, "%stomb-%lu-%u", prefix, pid, sequence);
}

bool is_tombstone_name(const char* name, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0 || std::strncmp(name + n, "tomb-", 5) != 0) return false;
  // The name must hold exactly two numbers joined by '-', with nothing after the second.
  const char* end = parse_decimal_id(name + n + 5, nullptr);
  if (!end || *end != '-') return false;
  end = parse_decimal_id(end + 1, nullptr);
  return end && *end == '\0';
}

bool is_fallback_name(const char* name, const char* prefix) {
  size_t n = std::strlen(prefix);
  // An empty prefix is refused, so a bare 16-digit name never matches.
  if (n == 0 || std::strncmp(name, prefix, n) != 0) return false;
  const char* digits = name + n;
  // The loop stops at the first character that is not a digit, the terminator included, so shorter
  // names fail without reading past their end.
  for (int i = 0; i < 16; i++)
    if (!((digits[i] >= '0' && digits[i] <= '9') || (digits[i] >= 'a' && digits[i] <= 'f'))) return false;
  return digits[16] == '\0';
}

unsigned parse_cache_days(const char* value) {
  if (!value || !*value) return default_cache_days;
  unsigned long long days = 0;
  for (const char* p = value; *p; p++) {
    if (*p < '0' || *p > '9') return default_cache_days;
    // Digits are added only while days is below the cap, so days stays under 1000010 and cannot
    // overflow. Every character is still checked: "999999999" gives 100000.
    if (days < max_cache_days) days = days * 10 + static_cast<unsigned>(*p - '0');
  }
  return days > max_cache_days ? max_cache_days : static_cast<unsigned>(days);
}

bool unused_for(uint64_t then, uint64_t now, unsigned days) {
  // Days 0 turns age pruning off, and a last use after now (a clock that was wrong) never counts
  // as unused.
  if (days == 0 || then > now) return false;
  return now - then > static_cast<uint64_t>(days) * ticks_per_day;
}

bool last_use_stale(uint64_t then, uint64_t now) {
  // The difference is taken in whichever direction does not wrap.
  return then > now ? then - now > ticks_per_day : now - then > ticks_per_day;
}
