// Leftovers of killed runs: the per-process directory a run would have removed at its
// end, and the copies of files whose writing was cut off.
#pragma once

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
