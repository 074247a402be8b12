/*
 * Runs the archive's main.lua in a fresh Lua state and turns any error into a report and exit
 * status 1. run_application passes the archive and launch info to protected_main under an outer
 * lua_pcall, so setup, loading and running all raise into one place. The script itself runs under
 * an inner lua_pcall whose message_handler appends a traceback.
 */
#include "host/lua_app.h"

#include <cstdio>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "host/archive/qirzip.h"
#include "host/error_report.h"
#include "host/lua_archive.h"
#include "host/lua_chunk.h"
#include "message_sink/message_sink.h"

namespace {

struct app_call {
  qz_archive* archive;
  const launch_info* info;
};

// Adds a traceback to the message of an uncaught error.
int message_handler(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) {
    // A non-string error whose __tostring yields a string is returned as that string, without a
    // traceback.
    if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
    msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  }
  luaL_traceback(L, L, msg, 1);
  return 1;
}

void push_arg_table(lua_State* L, const launch_info& info) {
  int n = static_cast<int>(info.argv.size());
  lua_createtable(L, n, info.script_index + 1);
  for (int i = 0; i < n; i++) {
    lua_pushlstring(L, info.argv[i].data(), info.argv[i].size());
    // Shifts the indices so the script lands at 0: with script_index 1 and three elements, they go
    // to arg[-1], arg[0] and arg[1].
    lua_rawseti(L, -2, i - info.script_index);
  }
  lua_setglobal(L, "arg");
}

// Everything that may raise a Lua error runs in here, under lua_pcall.
int protected_main(lua_State* L) {
  const app_call* call = static_cast<const app_call*>(lua_touserdata(L, 1));
  const launch_info& info = *call->info;
  luaL_openlibs(L);
  lua_gc(L, LUA_GCGEN, 0, 0);  // the stand-alone interpreter collects in generational mode
  install_module_searchers(L, call->archive, info);
  install_qir_table(L, call->archive, info);
  push_arg_table(L, info);

  char error[1024];
  size_t size = 0;
  char* code = qz_read(call->archive, "main.lua", &size, error, sizeof error);
  if (!code) return luaL_error(L, "%s", error);
  int rc = load_archive_chunk(L, code, size, main_chunk_name);
  qz_free(code);
  if (rc != LUA_OK) return lua_error(L);

  int first = info.script_index + 1;
  int count = static_cast<int>(info.argv.size()) - first;
  if (count < 0) count = 0;
  luaL_checkstack(L, count + 2, "too many arguments for the script");
  for (int i = 0; i < count; i++) lua_pushlstring(L, info.argv[first + i].data(), info.argv[first + i].size());
  lua_pushcfunction(L, message_handler);
  // This is the slot just below the chunk: with count 2 the chunk sits three below the top, and
  // lua_insert moves the handler there.
  int handler = lua_gettop(L) - count - 1;
  lua_insert(L, handler);
  // The error already carries its traceback; rethrowing hands it to the outer lua_pcall in
  // run_application for reporting.
  if (lua_pcall(L, count, 0, handler) != LUA_OK) return lua_error(L);
  return 0;
}

}  // namespace

int run_application(qz_archive* archive, const launch_info& info, const char* me) {
  lua_State* L = luaL_newstate();
  if (!L) {
    report_utf8f("%s: cannot create the Lua state: not enough memory\n", me);
    return 1;
  }
  app_call call{archive, &info};
  lua_pushcfunction(L, protected_main);
  lua_pushlightuserdata(L, &call);
  int status = 0;
  if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
    const char* msg = lua_tostring(L, -1);
    report_application_error(archive, me, msg ? msg : "(error object is not a string)");
    status = 1;
  }
  fflush(stdout);
  lua_close(L);
  return status;
}
