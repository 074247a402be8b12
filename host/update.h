// qir.update(path): the application's own update. path names a new version that the
// application has fetched; it is checked whole (update_check.h, and its signature where
// the running program is signed), then put under the program's name (update_swap.h).
// This run and every other instance go on with the version they started with; the next
// start of the program's name runs the new one. Nothing is restarted.
#pragma once

#include "host/launch_env.h"

struct lua_State;

// Sets the field "update" of the table on top of the stack. The program it replaces is
// the launch's keyed file (info.archive_file: the packed executable, or the .qir
// archive), made a full path now, while the working directory is still the launch's.
void set_update_function(lua_State* L, const launch_info& info);
