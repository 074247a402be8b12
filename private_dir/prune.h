// Keeping the user's caches bounded: a cold start removes the other cache directories
// that the same program made, those unused for long, and what killed removals and
// killed runs beside a refused base left. A warm start only keeps its directory's
// last-use time (its last-write time) fresh, at most once a day.
#pragma once

#include <cstdint>

// What the run's private-directory choice found out, noted as it goes.
// The keyed file, as cache mode opens it (made absolute later, on a cold start only).
void prune_note_keyed_file(const char* keyed);
// A run in the trusted base directory: its cache directory, or nullptr for a
// per-process directory.
void prune_note_base(const char* base_dir, const char* cache_dir);
// A run whose base was refused and that took own_dir beside it.
void prune_note_refused_base(const char* base_dir, const char* own_dir);
// A real directory in the trusted base, as the base's one listing in this run (the
// reclaiming of leftovers, before the interpreter starts) found it, with its last-write
// time then (win/file_time.h).
void prune_note_base_entry(const char* name, uint64_t last_write);

// After the payload is in place: a cold start records the program that made the cache
// directory, a warm one refreshes the directory's last-use time when it is stale.
void prune_after_extraction(bool cold);
// After the interpreter has exited: a cold start removes what may go, among the
// directories that the base's listing found.
void prune_after_run();
