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

// --- leftovers of killed runs -----------------------------------------------------
// Marks a per-process directory that this run removes at its end ("<dir>.clean"
// beside it), so that a later run may remove it should this one be killed first.
void mark_for_removal(const char* dir);
// Removes the mark of dir once dir is gone.
void drop_removal_mark(const char* dir);
// Removes the marked directories in base_dir whose runs have ended, and the ".part"
// copies in cache_dir (may be nullptr) whose writers have ended; owned by this user only.
void reclaim_leftovers(const char* base_dir, const char* cache_dir);
// Cache mode: make_private_dir keeps its base directory, and after a start that had to
// write files the launcher reclaims in it and in its cache directory.
void remember_base_dir(const char* base_dir);
void reclaim_after_cold_start(const char* cache_dir);
