// Platform-free rules of cache pruning: the record of the program that made a cache
// directory, the names of what pruning may remove, and the age arithmetic.
#pragma once

#include "win/ticks.h"

#include <cstddef>
#include <cstdint>

// The file in a cache directory that names the program that made it: the keyed file's
// absolute path, then one line feed.
inline constexpr char program_record_name[] = ".qir-program";

// For the bytes of a record: true, with the length of the path they name, when they
// are one non-empty line ended by a line feed and hold no zero byte.
bool parse_program_record(const char* bytes, size_t length, size_t* path_length);

// True for "cache-<name>" where name may stand in a directory name (cache_name_is_safe).
bool is_cache_dir_name(const char* name);

// A directory renamed out of the way before its removal: prefix, "tomb-", the remover's
// process id, "-", a sequence number. out must hold prefix plus 32 bytes.
void tombstone_name(const char* prefix, unsigned long pid, unsigned sequence, char* out, size_t size);
// True when name is a tombstone under prefix ("" in the base, "qir-<tag>-" beside it).
bool is_tombstone_name(const char* name, const char* prefix);

// True when name is prefix followed by exactly 16 lower-case hexadecimal digits: the
// directory a run makes beside a refused base (prefix "qir-<tag>-").
bool is_fallback_name(const char* name, const char* prefix);

// Days a cache may stay unused, from QIR_GLOBAL_CACHE_DAYS (may be nullptr): the
// default when unset or not a plain decimal number, 0 (no age pruning) when it is 0;
// large values are capped so that the arithmetic cannot overflow.
inline constexpr unsigned default_cache_days = 30;
inline constexpr unsigned max_cache_days = 100000;
unsigned parse_cache_days(const char* value);

// Times in ticks, the unit of the platform's file times (ticks_per_day, win/ticks.h).
// True when a directory last used at then has been unused for more than days at now
// (never for days 0, nor for a time after now).
bool unused_for(uint64_t then, uint64_t now, unsigned days);
// True when a last-use time should be set to now: more than a day old, or more than a
// day ahead (a clock that was wrong, a profile from another machine).
bool last_use_stale(uint64_t then, uint64_t now);
