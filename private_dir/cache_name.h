// Platform-free rules of cache mode: which cache names may stand in a directory name.
// The trailer is found by formats/trailer_lookup.h, the keyed file chosen by
// formats/archive_argument.h.
#pragma once

// True when a cache name read from a trailer may be used as a directory name: not
// empty, no backslash, slash or colon, no control character (below 0x20, or 0x7f), and
// not made only of dots. Any other name is keyed by the file's digest instead.
bool cache_name_is_safe(const char* name);
