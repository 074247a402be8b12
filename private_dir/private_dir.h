// Choosing, naming and removing the private directory.
#pragma once

#include "private_dir/run_record.h"

#include <cstdint>

// --- selection ------------------------------------------------------------------
// The private directory path (newly allocated, lives until exit), or nullptr when no
// temp root qualifies. Publishes QIR_CLEAN (per-process directory), QIR_TEMP and the
// library search variables, and fills in this_run().
char* make_private_dir(char** argv);
// True when path is an existing directory the process may write into.
bool is_writable_dir(const char* path);
// Puts dir at the front of the six library search variables.
void setup_library_path(const char* dir);

// --- cache mode -------------------------------------------------------------------
// 1 when clean mode is on, 0 when off; read from QIR_CLEAN at the first call and fixed
// (this_run().clean_flag).
int clean_mode_enabled();
// The cache directory path under base_dir, or nullptr for a per-process directory.
// Locates the launcher's file first when PATH is set (this_run().launcher_path).
char* choose_cache_dir(char** argv, const char* base_dir);
// The cache name (at most 40 characters) of the keyed file open as fd; newly allocated.
char* compute_cache_name(int fd);

// --- removal ----------------------------------------------------------------------
// In clean mode, removes path when it lies directly in a "qir-" base directory; a
// directory taken because of a refusal (this_run().refusal_fallback) is removed
// whatever the mode.
void cleanup_private_dir(const char* path);
// Directory part of path, "." for a null, empty or single-component path, nullptr when
// too long. Static storage, never freed: one buffer that each call overwrites, or a
// constant "." that leaves the buffer's earlier result alone.
const char* dir_name(const char* path);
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
// Its listing of base_dir is the run's only one: the directories it finds are noted for
// the pruning after the run (prune.h).
void reclaim_leftovers(const char* base_dir, const char* cache_dir);
// After a start that had to write files: reclaims in the base directory of a cache-mode
// run (this_run().reclaim_base) and in its cache directory; nothing in other runs.
void reclaim_after_cold_start(const char* cache_dir);
