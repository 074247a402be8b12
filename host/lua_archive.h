// The Lua side of the application archive: require served from it, and the qir table.
#pragma once

#include <cstddef>

#include "host/launch_env.h"

struct lua_State;
struct qz_archive;

// Sets package.path and package.cpath to empty start values (LUA_PATH*, LUA_CPATH*
// and Lua's defaults, which name the current directory and the private directory, are
// not taken), and makes require look in package.preload, then in the archive: module
// "a.b" from the entry "a/b.lua", else "a/b/init.lua" (chunk "@FOLDER/a/b.lua", FOLDER
// the archive file's base name), then its native modules (native_searcher.h), and only
// then along what the program puts in package.path and package.cpath, by Lua's own
// searchers: a packed module always wins, and nothing is taken from a folder the
// program did not name.
void install_module_searchers(lua_State* L, qz_archive* archive, const launch_info& info);

// Sets the global table qir: qir.read(name) gives the bytes of an archive entry (nil and
// a message when absent; an error when damaged), qir.temp the private directory,
// qir.binary(file) puts a file's stream (io.stdout, say) in binary mode,
// qir.update(path) puts a new version in the program's place (update.h).
void install_qir_table(lua_State* L, qz_archive* archive, const launch_info& info);
