/*
 * Tests run_lua_settings as a sandbox. A parameterized suite runs each settings_case's source
 * under lowered limits. It then checks either that exactly two values come back with a table
 * first, or that the failure message contains expected_error. Two further tests read values from a
 * successful run's environment and result, check that names reaching outside the state are nil in
 * the environment, and check that a runtime error names the chunk and the line.
 */
#include "tools/qirpack/settings/lua_settings.h"

#include <gtest/gtest.h>

extern "C" {
#include "lua.h"
}

namespace {

struct settings_case {
  const char* name;
  const char* source;
  const char* expected_error;  // a part of the message, or nullptr when it runs
};

// What a settings file may do, and what stops it with nothing done.
const settings_case cases[] = {
    {"globals", "package = 'demo'\nversion = '1.0-1'\n", nullptr},
    {"local_functions_and_libraries",
     "local function platform(p) return { defines = { ('OS_%s'):format(p:upper()) }, n = math.max(1, #p) } end\n"
     "build = { platforms = { win32 = platform('win32') } }\n"
     "local t = {} table.insert(t, utf8.char(252)) name = table.concat(t)\n",
     nullptr},
    {"returned_table", "return { output = 'app.exe' }\n", nullptr},
    {"os_execute", "os.execute('touch /tmp/should-not-exist')\n", "global 'os'"},
    {"io_open", "io.open('/etc/passwd')\n", "global 'io'"},
    {"require", "require('socket')\n", "global 'require'"},
    {"load", "load('return 1')()\n", "global 'load'"},
    {"dofile", "dofile('/etc/passwd')\n", "global 'dofile'"},
    {"debug", "debug.sethook()\n", "global 'debug'"},
    {"syntax_error", "build = {\n", "settings.lua:2: unexpected symbol near <eof>"},
    {"bytecode", "\x1bLua\x54\x00", "binary chunk"},
    {"endless_loop", "while true do end\n", "takes too long"},
    {"memory_bomb", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end\n", "MB of memory"},
    {"runtime_error", "error('no such platform')\n", "no such platform"},
};

// Each row of cases becomes one test named after its name field.
class LuaSettings : public ::testing::TestWithParam<settings_case> {};

TEST_P(LuaSettings, RunsSettingsAndStopsWhatReachesOutside) {
  const settings_case& c = GetParam();
  std::string why;
  lua_settings_limits limits;
  // Limits lower than the defaults (20 million instructions, 16 MiB) make the endless loop and
  // memory bomb cases fail quickly.
  limits.instructions = 20'000'000;
  limits.memory_bytes = 16u << 20;
  // A chunk name starting with '@' makes Lua print "settings.lua:LINE:", which is the form the
  // syntax_error case expects.
  lua_state_ptr L = run_lua_settings(c.source, "@settings.lua", &why, limits);
  if (!c.expected_error) {
    ASSERT_TRUE(L) << why;
    // A success leaves exactly the environment and the chunk's first result on the stack.
    EXPECT_EQ(lua_gettop(L.get()), 2);
    EXPECT_EQ(lua_type(L.get(), 1), LUA_TTABLE);
  } else {
    EXPECT_FALSE(L);
    EXPECT_NE(why.find(c.expected_error), std::string::npos) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LuaSettings, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LuaSettingsValues, TheEnvironmentHoldsTheGlobalsAndTheResultIsSecond) {
  std::string why;
  lua_state_ptr L =
      run_lua_settings("local function v(p) return p .. '-1' end\nversion = v('2.0')\nreturn { output = 'app.exe' }\n",
                       "@rock.lua", &why);
  ASSERT_TRUE(L) << why;
  // Index 1 is the environment table, so a global that the chunk set is read from there.
  lua_getfield(L.get(), 1, "version");
  EXPECT_STREQ(lua_tostring(L.get(), -1), "2.0-1");
  lua_pop(L.get(), 1);
  // Index 2 holds the table that the chunk returned.
  lua_getfield(L.get(), 2, "output");
  EXPECT_STREQ(lua_tostring(L.get(), -1), "app.exe");
  lua_pop(L.get(), 1);
  // Nothing of the standard library that reaches outside is in the environment.
  for (const char* name : {"os", "io", "require", "load", "loadfile", "dofile", "debug", "package", "print",
                           "collectgarbage", "loadstring"}) {
    lua_getfield(L.get(), 1, name);
    EXPECT_TRUE(lua_isnil(L.get(), -1)) << name;
    lua_pop(L.get(), 1);
  }
}

TEST(LuaSettingsValues, TheErrorNamesTheChunkAndLine) {
  std::string why;
  // The call on the third line of the text fails because os is absent. The message shows the chunk
  // name without its '@'.
  EXPECT_FALSE(run_lua_settings("\n\nos.execute('x')\n", "@demo-1.0-1.rockspec", &why));
  EXPECT_NE(why.find("demo-1.0-1.rockspec:3:"), std::string::npos) << why;
}

}  // namespace
