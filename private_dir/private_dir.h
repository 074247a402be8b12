// Choosing, naming and removing the private directory.
#pragma once

#include <cstdint>

// --- selection ------------------------------------------------------------------
// The private directory path (newly allocated, lives until exit), or nullptr when no
// temp root qualifies. Publishes QIR_CLEAN (per-process directory), QIR_TEMP and the
// library search variables.
char* make_private_dir(char** argv);
// True when path is an existing directory the process may write into.
bool is_writable_dir(const char* path);
// Puts dir at the front of the six library search variables.
void setup_library_path(const char* dir);

// --- cache mode -------------------------------------------------------------------
// 1 when clean mode is on, 0 when off; fixed at the first call.
int clean_mode_enabled();
// The cache directory path under base_dir, or nullptr for a per-process directory.
char* choose_cache_dir(char** argv, const char* base_dir);
// The cache name (at most 40 characters) of the keyed file open as fd; newly allocated.
char* compute_cache_name(int fd);

// --- removal ----------------------------------------------------------------------
// In clean mode, removes path when it lies directly in a "qir-" base directory; a
// directory marked below is removed whatever the mode.
void cleanup_private_dir(const char* path);
// Marks this run's private directory for removal after the run: it was taken only
// because the directory meant for reuse was refused.
void remove_private_dir_after_run();
// Directory part of path in a static buffer, "." for an empty path, nullptr when too long.
char* dir_name(const char* path);
// Removes a directory and everything in it, best effort and silent.
void remove_tree(const char* path);
