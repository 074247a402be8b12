// Platform-free rules of cache mode: which file is keyed, and which cache names may
// stand in a directory name. The trailer itself is found by pe/trailer_lookup.h.
#pragma once

#include <cstdint>

// True when a cache name read from a trailer may be used as a directory name: not
// empty, no backslash, slash or colon, no control character (below 0x20, or 0x7f), and
// not made only of dots. Any other name is keyed by the file's digest instead.
bool cache_name_is_safe(const char* name);

// True when a launcher file at launcher_path started with arg1 is keyed by arg1: the
// path ends in "qirl.exe" in any letter case, as the whole path or behind a backslash,
// and arg1 (may be nullptr) ends in ".qir" in any letter case.
bool keyed_by_archive(const char* launcher_path, const char* arg1);

// The 20 digest bytes as 40 lower-case hexadecimal digits and a terminator.
void digest_hex(const uint8_t digest[20], char out[41]);
