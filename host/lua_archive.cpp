#include "host/lua_archive.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "host/archive/qirzip.h"
#include "host/lua_chunk.h"
#include "host/native_searcher.h"
#include "host/update.h"
#include "trace/trace.h"

// Lua raises errors with longjmp: no C++ object with a destructor may be alive in these
// functions when a Lua call can raise one.

namespace {

qz_archive* upvalue_archive(lua_State* L) { return static_cast<qz_archive*>(lua_touserdata(L, lua_upvalueindex(1))); }

// Pushes the entry's bytes as a string; raises an error when the entry is damaged.
void push_entry(lua_State* L, qz_archive* archive, const char* entry) {
  char error[1024];
  size_t size = 0;
  char* data = qz_read(archive, entry, &size, error, sizeof error);
  if (!data) luaL_error(L, "%s", error);
  lua_pushlstring(L, data, size);
  qz_free(data);
}

int archive_searcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  qz_archive* archive = upvalue_archive(L);
  const char* folder = lua_tostring(L, lua_upvalueindex(2));
  const char* path = luaL_gsub(L, name, ".", "/");
  const char* candidates[2] = {lua_pushfstring(L, "%s.lua", path), lua_pushfstring(L, "%s/init.lua", path)};
  for (const char* entry : candidates) {
    if (!qz_contains(archive, entry)) continue;
    push_entry(L, archive, entry);
    size_t size = 0;
    const char* code = lua_tolstring(L, -1, &size);
    const char* chunk_name = std::strcmp(entry, "main.lua") == 0
                                 ? main_chunk_name
                                 : lua_pushfstring(L, archive_chunk_format, folder, entry);
    if (load_archive_chunk(L, code, size, chunk_name) != LUA_OK)
      return luaL_error(L, "error loading module '%s' from archive entry '%s':\n\t%s", name, entry,
                        lua_tostring(L, -1));
    trace("host: module '%s' from archive entry '%s'", name, entry);
    lua_pushstring(L, entry);  // the loader's second argument, as for a file
    return 2;
  }
  lua_pushfstring(L, "no file '%s' in the application archive\n\tno file '%s' in the application archive",
                  candidates[0], candidates[1]);
  return 1;
}

// Lua's preload searcher, with a trace line for each module it finds (installed only
// when the trace is on).
int traced_preload_searcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 2);
  if (lua_isfunction(L, -2)) trace("host: module '%s' from package.preload", name);
  return 2;
}

// One of Lua's searchers of the file system (upvalue 1), asked only when the path it
// follows (package[upvalue 2], "path" or "cpath"; upvalue 3 the package table) is not
// empty: an empty path finds nothing and has nothing to say in require's message.
int path_searcher(lua_State* L) {
  lua_getfield(L, lua_upvalueindex(3), lua_tostring(L, lua_upvalueindex(2)));
  bool empty = lua_type(L, -1) == LUA_TSTRING && lua_rawlen(L, -1) == 0;
  lua_pop(L, 1);
  if (empty) return 0;
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 1);
  lua_call(L, 1, 2);
  if (trace_on() && lua_isfunction(L, -2) && lua_isstring(L, -1))
    trace("host: module '%s' from %s", lua_tostring(L, 1), lua_tostring(L, -1));
  return 2;
}

// qir.binary(file): the file's stream in binary mode, as the Windows runtime has it: no
// "\r\n" for "\n" on output, no end at a byte 0x1A on input. Returns the file.
int qir_binary(lua_State* L) {
  auto* stream = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
  if (!stream->closef) return luaL_error(L, "attempt to use a closed file");
  fflush(stream->f);
  if (_setmode(_fileno(stream->f), _O_BINARY) == -1) return luaL_fileresult(L, 0, nullptr);
  lua_settop(L, 1);
  return 1;
}

int qir_read(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  qz_archive* archive = upvalue_archive(L);
  if (!qz_contains(archive, name)) {
    luaL_pushfail(L);
    lua_pushfstring(L, "no file '%s' in the application archive", name);
    return 2;
  }
  push_entry(L, archive, name);
  return 1;
}

}  // namespace

void install_module_searchers(lua_State* L, qz_archive* archive, const launch_info& info) {
  lua_getglobal(L, "package");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "path");
  lua_pushliteral(L, "");
  lua_setfield(L, -2, "cpath");
  lua_getfield(L, -1, "searchers");
  // Lua's searchers of the file system (package.path, package.cpath, the all-in-one
  // library of package.cpath) are kept aside and come back after the archive's.
  lua_Integer count = static_cast<lua_Integer>(luaL_len(L, -1));
  lua_createtable(L, static_cast<int>(count), 0);
  for (lua_Integer i = 2; i <= count; i++) {
    lua_rawgeti(L, -2, i);
    lua_rawseti(L, -2, i - 1);
    lua_pushnil(L);
    lua_rawseti(L, -3, i);
  }
  lua_pushlightuserdata(L, archive);
  lua_pushstring(L, chunk_folder_of(info.archive_file.c_str()));
  lua_pushcclosure(L, archive_searcher, 2);
  lua_rawseti(L, -3, 2);  // after the preload searcher, which stays first
  if (trace_on()) {
    lua_rawgeti(L, -2, 1);
    lua_pushcclosure(L, traced_preload_searcher, 1);
    lua_rawseti(L, -3, 1);
  }
  install_native_searchers(L, archive, info);
  for (lua_Integer i = 1; i < count; i++) {
    lua_rawgeti(L, -1, i);
    lua_pushstring(L, i == 1 ? "path" : "cpath");
    lua_pushvalue(L, -5);
    lua_pushcclosure(L, path_searcher, 3);
    lua_rawseti(L, -3, static_cast<lua_Integer>(luaL_len(L, -3)) + 1);
  }
  lua_pop(L, 3);
}

void install_qir_table(lua_State* L, qz_archive* archive, const launch_info& info) {
  lua_createtable(L, 0, 4);
  lua_pushlightuserdata(L, archive);
  lua_pushcclosure(L, qir_read, 1);
  lua_setfield(L, -2, "read");
  lua_pushcfunction(L, qir_binary);
  lua_setfield(L, -2, "binary");
  set_update_function(L, info);
  if (info.has_temp) {
    lua_pushlstring(L, info.temp.data(), info.temp.size());
    lua_setfield(L, -2, "temp");
  }
  lua_setglobal(L, "qir");
}
