// The Lua side of the application archive: require served from it, and the qir table.
#pragma once

#include <cstddef>

#include "host/launch_env.h"

struct lua_State;
struct qz_archive;

// Makes require look in package.preload and then in the archive only: module "a.b"
// loads from the entry "a/b.lua", else "a/b/init.lua". Lua's searchers of the file
// system go, so that a packed application never picks up a module from the current
// directory or from beside the host.
void install_archive_searcher(lua_State* L, qz_archive* archive);

// Sets the global table qir: qir.read(name) gives the bytes of an archive entry (nil and
// a message when absent; an error when damaged), qir.temp the private directory,
// qir.binary(file) puts a file's stream (io.stdout, say) in binary mode,
// qir.update(path) puts a new version in the program's place (update.h).
void install_qir_table(lua_State* L, qz_archive* archive, const launch_info& info);
