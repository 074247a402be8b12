// Building a rock's modules for Windows x64: each C module of its rockspec compiled with
// the MinGW-w64 cross compiler against the host's Lua headers and linked against its
// lua54.dll, with the flags the shipped modules are built with, and its Lua modules
// copied beside them, each under the archive name the host loads it by.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/qirpack/rocks/rock_source.h"
#include "tools/qirpack/rocks/toolchain.h"

// Reads an environment variable; nullptr when it is not set.
using rock_env_lookup = const char* (*)(const char*);

struct rock_build_setup {
  mingw_toolchain toolchain;
  std::filesystem::path lua_include;  // lua.h, luaconf.h, lualib.h, lauxlib.h
  std::filesystem::path lua_library;  // lua54.dll, or its import library
  // Where an external dependency NAME's NAME_DIR, NAME_INCDIR and NAME_LIBDIR come from.
  rock_env_lookup env = nullptr;
};

struct rock_output {
  std::string entry;  // the archive name: "term/core.dll", "term/init.lua"
  std::filesystem::path file;
  bool native = false;
};

// The files a build reads: the Lua headers and library, the rockspec, every source,
// header and Lua module of the rock, the external dependencies' headers and libraries,
// in a fixed order.
struct rock_inputs {
  std::vector<std::filesystem::path> files;
};

// Refuses a build type other than builtin (naming --cpath as the way to bring a module
// built otherwise) and a rockspec whose paths leave the root, name a file that is not
// there, or need an external dependency whose folders are not given. 0, or -1 with a
// message.
int check_rock(const rock_source& source, const rock_build_setup& setup, std::string* err);

// What the build of source would give in dest, without building: each module's archive
// name and file.
std::vector<rock_output> rock_outputs(const rock_source& source, const std::filesystem::path& dest);

// The key of the build: a digest of the toolchain's identity, the flags, the rockspec's
// modules and the bytes of every input file (listed in *inputs). 0, or -1 with a message.
int rock_build_key(const rock_source& source, const rock_build_setup& setup, std::string* key, rock_inputs* inputs,
                   std::string* err);

// Builds source's modules into dest (an existing folder): rock_outputs(source, dest).
// *compiler_runs counts the compiles and links run. A compiler that fails gives its output
// and the command in the message. 0, or -1 with a message.
int build_rock(const rock_source& source, const rock_build_setup& setup, const std::filesystem::path& dest,
               int* compiler_runs, std::string* err);
