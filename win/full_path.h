// A path made absolute by the system's rules (the current directory and drive), in
// the narrow form: the two calls of GetFullPathNameA, the first for the size.
#pragma once

// path made absolute, newly allocated (for free()); nullptr without memory or when the
// system cannot make it absolute. Short names stay short: no file system lookup.
char* full_path_narrow(const char* path);
