#include "tools/qirpack/archive/bytecode.h"

#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#include "host/bytecode_format.h"

namespace {

std::vector<uint8_t> bytes_of_text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Loads code as the host would and runs it; the error message it raises, with the
// source of the function that raised it ("@a.lua"), or "" when it ran.
std::string error_of(const std::vector<uint8_t>& code, std::string* source) {
  lua_State* L = luaL_newstate();
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  lua_pop(L, 1);
  std::string message;
  if (luaL_loadbufferx(L, reinterpret_cast<const char*>(code.data()), code.size(), "=loaded", "b") != LUA_OK) {
    message = std::string("load: ") + lua_tostring(L, -1);
  } else if (lua_pcall(L, 0, 1, 0) == LUA_OK) {
    lua_Debug ar;
    lua_pushvalue(L, -1);
    lua_getinfo(L, ">S", &ar);  // the function the chunk returned
    *source = ar.source;
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) message = lua_tostring(L, -1);
  }
  lua_close(L);
  return message;
}

TEST(CompileLuaChunk, KeepsTheChunkNameAndUnlessStrippedTheLines) {
  // A "#!" line and a byte-order mark are skipped as the host skips them, lines kept.
  std::string source = "\xEF\xBB\xBF#!/usr/bin/env lua5.4\nlocal function f()\n  error('boom')\nend\nreturn f\n";
  std::vector<uint8_t> code, stripped;
  std::string why, source_name;
  ASSERT_EQ(compile_lua_chunk(bytes_of_text(source), "@pkg/mod.lua", false, &code, &why), 0) << why;
  ASSERT_EQ(compile_lua_chunk(bytes_of_text(source), "@pkg/mod.lua", true, &stripped, &why), 0) << why;
  EXPECT_EQ(std::memcmp(code.data(), host_bytecode_header, bytecode_header_size), 0);
  EXPECT_LT(stripped.size(), code.size());
  EXPECT_EQ(error_of(code, &source_name), "pkg/mod.lua:3: boom");
  EXPECT_EQ(source_name, "@pkg/mod.lua");
  // Stripped: no line, so no position in the message, but the function keeps the name.
  EXPECT_EQ(error_of(stripped, &source_name), "boom");
  EXPECT_EQ(source_name, "@pkg/mod.lua");
  // The same source gives the same bytes.
  std::vector<uint8_t> again;
  ASSERT_EQ(compile_lua_chunk(bytes_of_text(source), "@pkg/mod.lua", true, &again, &why), 0);
  EXPECT_EQ(again, stripped);
  // A long chunk name takes more than one byte of length.
  std::string long_name = "@" + std::string(300, 'n') + ".lua";
  ASSERT_EQ(compile_lua_chunk(bytes_of_text(source), long_name, true, &again, &why), 0) << why;
  EXPECT_EQ(error_of(again, &source_name), "boom");
  EXPECT_EQ(source_name, long_name);

  EXPECT_EQ(compile_lua_chunk(bytes_of_text("local x = \n"), "@bad.lua", false, &code, &why), -1);
  EXPECT_NE(why.find("bad.lua:2:"), std::string::npos) << why;
}

TEST(CompileLuaEntries, CompilesLuaFilesAndLeavesTheRest) {
  std::string err;
  EXPECT_EQ(check_compiler_matches_host(&err), 0) << err;
  std::vector<input_entry> entries(3);
  entries[0] = input_entry{"main.lua", "main.lua (test)", true, bytes_of_text("return function() error 'x' end\n")};
  entries[1] = input_entry{"lib/broken.lua", "broken (test)", true, bytes_of_text("return +\n")};
  entries[2] = input_entry{"data/notes.txt", "notes (test)", true, bytes_of_text("return 1\n")};
  std::vector<std::string> notes;
  ASSERT_EQ(compile_lua_entries(&entries, false, "out/app.exe", &notes, &err), 0) << err;
  EXPECT_EQ(entries[0].data[0], 0x1b);
  // Named as the host names the entry from source in the output: its base name in front.
  std::string source_name;
  EXPECT_EQ(error_of(entries[0].data, &source_name), "main.lua:1: x");
  EXPECT_EQ(source_name, "@main.lua");
  EXPECT_EQ(entries[1].data, bytes_of_text("return +\n"));
  EXPECT_EQ(entries[2].data, bytes_of_text("return 1\n"));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("lib/broken.lua is stored as it is"), std::string::npos) << notes[0];
  // Bytecode already is loaded and written again: the same bytes.
  std::vector<uint8_t> once = entries[0].data;
  ASSERT_EQ(compile_lua_entries(&entries, false, "out/app.exe", &notes, &err), 0) << err;
  EXPECT_EQ(entries[0].data, once);
}

TEST(ArchiveChunkName, PutsTheOutputsBaseNameInFrontOfTheEntry) {
  EXPECT_EQ(archive_chunk_name("app.exe", "main.lua"), "@main.lua");  // as lua5.4 main.lua names it
  EXPECT_EQ(archive_chunk_name("app.exe", "lib/main.lua"), "@app.exe/lib/main.lua");
  EXPECT_EQ(archive_chunk_name("build/out/tool.qir", "pl/utils.lua"), "@tool.qir/pl/utils.lua");
  EXPECT_EQ(archive_chunk_name("Z:\\apps\\My App.exe", "a/b.lua"), "@My App.exe/a/b.lua");
}

}  // namespace
