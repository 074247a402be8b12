// Runs the application: main.lua from the archive in a fresh Lua state.
#pragma once

#include "host/launch_env.h"

struct qz_archive;

// Runs main.lua with the global arg built from info.argv (arg[0] is the element at
// info.script_index, earlier ones at negative indices, later ones at 1, 2, ... and
// also passed as the chunk's varargs). Returns the exit status: 0 when the script
// ends, 1 after an error, whose message and traceback go to stderr behind "me: " (or to
// a message box, host/error_report.h).
// os.exit in the script ends the process directly with its status.
int run_application(qz_archive* archive, const launch_info& info, const char* me);
