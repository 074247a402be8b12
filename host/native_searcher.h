// require for native modules: C libraries stored in the application archive, written
// into the private directory and loaded from there.
#pragma once

#include "host/launch_env.h"

struct lua_State;
struct qz_archive;

// Appends two searchers to package.searchers, after the archive's Lua searcher:
// module "a.b" from the entry "a/b.dll" through luaopen_a_b, then from the all-in-one
// library "a.dll" through the same function. A library is written under
// <private directory>\modules\ with its archive folders, and loaded from there with a
// search path of that folder, the modules' root, the private directory (lua54.dll)
// and the system's folders: never the current directory. The dependency DLLs that
// qir-deps.txt declares are written to the modules' root before the first load.
void install_native_searchers(lua_State* L, qz_archive* archive, const launch_info& info);
