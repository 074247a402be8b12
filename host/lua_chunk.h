// Loading an application's Lua file from its bytes, as the stand-alone interpreter loads
// a file. The host loads every archive entry this way, and qirpack's compiler reads the
// same bytes this way, so that a precompiled entry has the source's line numbers.
#pragma once

#include <cstddef>

struct lua_State;

// Loads bytes as a chunk the way luaL_loadfile loads a file: a UTF-8 byte-order mark at
// the start is dropped, and a first line starting with '#' (a Unix "#!" line) is
// skipped with its line break kept, so line numbers match the file's. Text and binary
// chunks are both accepted. Returns lua_load's status.
int load_archive_chunk(lua_State* L, const char* bytes, size_t size, const char* chunk_name);
