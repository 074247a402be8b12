// Settings written in Lua (a project file, a rockspec): run as Lua runs a file, so that
// they may compute their values with local functions and the string, table, math and
// utf8 libraries, but in an environment that reaches nothing outside the state: no io,
// os, require, load, dofile, debug, package or print, only text chunks (never bytecode),
// and bounded in instructions and memory. A file that calls what is not there stops
// with Lua's own message ("attempt to index a nil value (global 'os')"), having done
// nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct lua_State;

// Closes a state that run_lua_settings made, and frees its allocator's record.
struct lua_settings_closer {
  void operator()(lua_State* L) const;
};
using lua_state_ptr = std::unique_ptr<lua_State, lua_settings_closer>;

// The limits of one settings chunk. Far above what a real rockspec or project file
// takes; what goes past them is a loop or a bomb, not settings.
struct lua_settings_limits {
  long long instructions = 200'000'000;
  std::size_t memory_bytes = 64u << 20;
};

// Runs text as a chunk named chunk_name ("@qirpack.lua") in a fresh environment table.
// On success returns the state with two values on its stack: the environment table
// (what the chunk set as globals) at index 1, and the chunk's first result (nil when it
// returned none) at index 2. On failure returns nullptr with the reason in *why: Lua's
// message, or which limit the chunk went past.
lua_state_ptr run_lua_settings(std::string_view text, const std::string& chunk_name, std::string* why,
                               const lua_settings_limits& limits = {});

// True when the environment holds name before the chunk runs (a library table, a function
// of the base library, _G, _VERSION): a global the chunk did not set itself, unless it
// set it anew.
bool is_settings_environment_name(std::string_view name);
