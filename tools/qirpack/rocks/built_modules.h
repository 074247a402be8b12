// --build-native SOURCE at packing time: each rock's modules built for Windows x64 (or
// taken from the per-user cache) and added to the files to pack, as found modules are,
// with the origin "built".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/qirpack/archive/inputs.h"

struct built_report {
  std::vector<std::string> native;  // the DLL entries added
  std::vector<std::string> lines;   // the summary's lines: each rock and each native module
  int compiler_runs = 0;
};

// Builds each source's modules with the MinGW-w64 compiler on PATH against the Lua
// headers and lua54.dll's import library that qirpack ships (share/qir/lua/5.4/include,
// lib/liblua54.dll.a), for a launcher that carries lua54.dll, and adds every module the rock gives to entries under its
// archive name, with the comment "built"; an entry that is already there (a given file) stays and the built one is left
// out. Nothing is done for no sources. 0, or -1 with a message.
int add_built_modules(const std::vector<std::string>& sources, const std::filesystem::path& launcher,
                      std::vector<input_entry>* entries, built_report* report, std::string* err);
