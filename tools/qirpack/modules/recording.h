// --record: the program run once with the Lua interpreter of the packing machine, and
// the modules that run loaded.
#pragma once

#include <string>
#include <vector>

#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/files/run_program.h"
#include "tools/qirpack/modules/module_search.h"

// The Lua interpreter of the recording runs.
struct recording_interpreter {
  std::string program;  // what runs: --lua's value as given, or the file found
  std::string name;     // how the lines of the runs name it: --lua's value, or the file's name
  std::string origin;   // how it was chosen: "--lua", "beside qirpack", "on PATH"
};

// The interpreter: given (--lua) when not empty. Otherwise, for the Windows qirpack, the
// lua.exe that comes with it (files/tool_layout.h: beside it in the zip's bin\ and in a
// flat folder), else lua.exe, else lua5.4.exe on PATH; for the Linux qirpack lua5.4 on
// PATH. 0, or -1 with a message that says where it looked.
int find_recording_interpreter(const std::string& given, recording_interpreter* out, std::string* err);

struct recording_setup {
  std::string lua;                                    // the interpreter's program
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
