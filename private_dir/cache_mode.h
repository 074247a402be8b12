// Cache mode: every run of the same launcher content gets the same private directory,
// named from the archive trailer of the keyed file or from its digest.
#pragma once

// True when clean mode is on; read from QIR_CLEAN at the first call and fixed
// (this_run().clean_flag).
bool clean_mode_enabled();

// The keyed file: the launcher's own file, or the .qir archive it was started with.
// Locates the launcher's file at the first call (this_run().launcher_path).
const char* keyed_file(char** argv);

// The cache directory path under base_dir, or nullptr for a per-process directory.
// Locates the launcher's file first (this_run().launcher_path).
char* choose_cache_dir(char** argv, const char* base_dir);

// The cache name (at most 40 characters) of the keyed file open as fd; newly allocated.
char* compute_cache_name(int fd);
