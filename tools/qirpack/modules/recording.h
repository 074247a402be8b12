// --record: the program run once with the Lua interpreter of the packing machine, and
// the modules that run loaded.
#pragma once

#include <string>
#include <vector>

#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/files/run_program.h"
#include "tools/qirpack/modules/module_search.h"

struct recording_setup {
  std::string lua;                                    // the interpreter: lua5.4, or --lua PATH
  std::string script;                                 // the file main.lua is packed from
  std::string path;                                   // the run's Lua path (LUA_PATH_5_4)
  std::string cpath;                                  // and its cpath (LUA_CPATH_5_4)
  const std::vector<input_entry>* entries = nullptr;  // the archive's given entries
};

// The cpath a recording run gets from the search's cpath (without the shipped folder):
// on Linux its templates that do not end in ".dll", which the machine's interpreter
// could not load, followed by ";;", the interpreter's own default.
std::string recording_cpath(const std::string& cpath);

// Runs `LUA -e PRELUDE SCRIPT ARGS...` in the current directory with the terminal's
// standard streams. The prelude makes require find the archive's given Lua entries
// first, from their files, as the host finds them, and writes down every module that
// the interpreter's own searchers then load, with the file each came from. *loaded gets
// them in the order loaded, without repeats; *status the program's exit. 0, or -1 with a
// message when the interpreter cannot be run or its record cannot be read.
int record_run(const recording_setup& setup, const std::vector<std::string>& args, std::vector<recorded_module>* loaded,
               program_status* status, std::string* err);

// `s` as a Lua string literal: quoted, with backslashes, quotes and control bytes escaped.
std::string lua_string_literal(std::string_view s);
