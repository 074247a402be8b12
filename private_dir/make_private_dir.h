// Choosing the private directory: a preset one, the cache directory, or a directory of
// this process's own under the user's base directory.
#pragma once

// The private directory path (newly allocated, lives until exit), or nullptr when no
// temp root qualifies. Publishes QIR_CLEAN (per-process directory), QIR_TEMP and the
// library search variables, and fills in this_run() (run_record.h).
char* make_private_dir(char** argv);

// True when path is an existing directory the process may write into.
bool is_writable_dir(const char* path);

// Puts dir at the front of the six library search variables.
void setup_library_path(const char* dir);
