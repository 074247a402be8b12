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

// The chunk name of a module's archive entry, formatted with a folder and the entry's
// name: "@app.exe/pl/utils.lua". The folder is the base name of the file that carries the
// archive (chunk_folder_of), so that a traceback reads as a path inside the program and
// code that looks for a separator in front of a file's name finds one. The host names
// source chunks so when it loads them; qirpack's --compile writes the same names into
// the bytecode, from the output's name.
inline constexpr char archive_chunk_format[] = "@%s/%s";

// main.lua's chunk name, as `lua5.4 main.lua` names it: programs name themselves after
// it (LuaRocks' usage lines) and take its folder for their own.
inline constexpr char main_chunk_name[] = "@main.lua";

// The base name within path: what follows its last '/' or '\' ("app.exe" for
// "Z:\apps\app.exe"), or path itself when that would be empty.
const char* chunk_folder_of(const char* path);
