#include "tools/qirpack/settings/lua_settings.h"

#include <cstdlib>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

// A run's own record, the allocator's user data: the memory in use and its bound, and
// the instructions left.
struct settings_run {
  std::size_t used = 0;
  std::size_t limit = 0;
  bool exceeded = false;
  long long steps_left = 0;
};

settings_run* run_of(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<settings_run*>(ud);
}

void* bounded_alloc(void* ud, void* block, std::size_t old_size, std::size_t new_size) {
  auto* memory = static_cast<settings_run*>(ud);
  // For a new block Lua passes the kind of object in old_size, not a size.
  std::size_t held = block ? old_size : 0;
  if (new_size == 0) {
    std::free(block);
    memory->used -= held;
    return nullptr;
  }
  if (new_size > held && memory->used - held + new_size > memory->limit) {
    memory->exceeded = true;
    return nullptr;
  }
  void* grown = std::realloc(block, new_size);
  if (grown) memory->used = memory->used - held + new_size;
  return grown;
}

// Instructions are counted in steps of this many by the count hook.
constexpr int hook_step = 10000;

void count_hook(lua_State* L, lua_Debug*) {
  if (--run_of(L)->steps_left < 0) luaL_error(L, "takes too long: stopped after its instruction limit");
}

// The names of each library that a settings file may use. Everything else of the
// standard libraries stays out of the environment.
constexpr const char* safe_base[] = {"assert",       "error",    "getmetatable", "ipairs", "next",   "pairs",
                                     "pcall",        "rawequal", "rawget",       "rawlen", "rawset", "select",
                                     "setmetatable", "tonumber", "tostring",     "type",   "xpcall"};

// The libraries a settings file may use, as whole tables.
struct safe_library {
  const char* name;
  lua_CFunction open;
};
constexpr safe_library safe_libraries[] = {{LUA_STRLIBNAME, luaopen_string},
                                           {LUA_TABLIBNAME, luaopen_table},
                                           {LUA_MATHLIBNAME, luaopen_math},
                                           {LUA_UTF8LIBNAME, luaopen_utf8}};

void copy_fields(lua_State* L, int from, int to, const char* const* names, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    lua_getfield(L, from, names[i]);
    lua_setfield(L, to, names[i]);
  }
}

// env.NAME = a copy of the library table that luaL_requiref leaves on the stack.
void add_library(lua_State* L, int env, const char* name, lua_CFunction open) {
  luaL_requiref(L, name, open, 0);
  lua_newtable(L);
  lua_pushnil(L);
  while (lua_next(L, -3)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_settable(L, -4);
  }
  lua_setfield(L, env, name);
  lua_pop(L, 1);
}

// Builds the environment and leaves it and the loaded chunk as its two results. Its
// arguments stay on the stack while it runs: the chunk name is still read by the parser.
int prepare(lua_State* L) {
  auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  const char* chunk_name = lua_tostring(L, 2);
  lua_newtable(L);
  const int env = lua_gettop(L);
  luaL_requiref(L, LUA_GNAME, luaopen_base, 0);
  copy_fields(L, -1, env, safe_base, sizeof safe_base / sizeof *safe_base);
  lua_pop(L, 1);
  lua_pushliteral(L, LUA_VERSION);
  lua_setfield(L, env, "_VERSION");
  lua_pushvalue(L, env);
  lua_setfield(L, env, "_G");
  for (const safe_library& library : safe_libraries) add_library(L, env, library.name, library.open);
  // The standard library's own registry entries stay, but nothing of the chunk's reaches
  // them: its only upvalue is the environment.
  if (luaL_loadbufferx(L, text->data(), text->size(), chunk_name, "t") != LUA_OK) return lua_error(L);
  lua_pushvalue(L, env);
  if (!lua_setupvalue(L, -2, 1)) lua_pop(L, 1);
  return 2;
}

}  // namespace

bool is_settings_environment_name(std::string_view name) {
  if (name == "_G" || name == "_VERSION") return true;
  for (const char* n : safe_base)
    if (name == n) return true;
  for (const safe_library& library : safe_libraries)
    if (name == library.name) return true;
  return false;
}

void lua_settings_closer::operator()(lua_State* L) const {
  settings_run* run = run_of(L);
  lua_close(L);
  delete run;
}

lua_state_ptr run_lua_settings(std::string_view text, const std::string& chunk_name, std::string* why,
                               const lua_settings_limits& limits) {
  auto* run = new settings_run;
  run->limit = limits.memory_bytes;
  run->steps_left = limits.instructions / hook_step;
  lua_State* raw = lua_newstate(bounded_alloc, run);
  if (!raw) {
    delete run;
    *why = "out of memory";
    return nullptr;
  }
  lua_state_ptr L(raw);
  auto failed = [&]() {
    if (run->exceeded) {
      *why = "uses more than " + std::to_string(limits.memory_bytes >> 20) + " MB of memory";
    } else {
      const char* message = lua_tostring(raw, -1);
      *why = message ? message : "an error that is not a string";
    }
    return lua_state_ptr();
  };
  lua_pushcfunction(raw, prepare);
  lua_pushlightuserdata(raw, &text);
  lua_pushstring(raw, chunk_name.c_str());
  if (lua_pcall(raw, 2, 2, 0) != LUA_OK) return failed();
  // Stack: the environment, the chunk.
  lua_sethook(raw, count_hook, LUA_MASKCOUNT, hook_step);
  if (lua_pcall(raw, 0, 1, 0) != LUA_OK) return failed();
  lua_sethook(raw, nullptr, 0, 0);
  return L;
}
