// Choosing the private directory: a preset one, the cache directory, or a directory of
// this process's own under the user's base directory.
#pragma once

#include "payload/payload.h"

// The private directory path (newly allocated, lives until exit), or nullptr when no
// temp root qualifies. Publishes QIR_CLEAN (per-process directory), QIR_TEMP and the
// library search variables, and fills in this_run() (run_record.h). With payload (the
// launcher's table) an installed runtime that holds it is taken before any temp root
// (installed_runtime.h): QIR_INSTALLED=1 then tells the interpreter so.
char* make_private_dir(char** argv, const payload_record* payload = nullptr);

// True when path is an existing directory the process may write into.
bool is_writable_dir(const char* path);

// Puts dir at the front of the six library search variables.
void setup_library_path(const char* dir);
