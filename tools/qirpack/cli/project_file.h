// The project file qirpack.lua: the command kept in a Lua table, so that the second pack
// is as easy as the first. Its keys are the long option names with '-' written '_'
// (output, module, exclude_module, cache_root, windowed, ...), and inputs for what the
// command line gives as operands: a string for an option that takes a value, a boolean
// for a switch, a list of strings for a repeatable option (a string for one value), and
// for record true, a list of arguments, or a list of such lists. It may set them as
// globals or return them as a table; it runs in the settings environment of
// settings/lua_settings.h, which reaches nothing outside the file.
#pragma once

#include <string>
#include <vector>

#include "tools/qirpack/cli/options.h"

// The file that holds the project's settings for this command line: --config FILE, else
// qirpack.lua in the current folder when it exists; empty for none.
std::string project_file_for(const pack_options& command_line);

// Reads the settings of the project file text (named chunk_name in messages) into
// *options, as the same options on a command line would give them, and its inputs into
// *inputs. 0, or -1 with a message naming the key or Lua's error.
int read_project_settings(const std::string& text, const std::string& chunk_name, pack_options* options,
                          std::vector<std::string>* inputs, std::string* err);

// The command line's options over the project file's: parses argv, reads the project file
// unless the command packs nothing, lets the command line go over it (a value replaces
// the file's, a repeatable option adds to its list, operands replace its inputs) and
// checks the rules between options. *used names the project file read (empty: none).
// 0, or -1 with a message (a usage error).
int parse_command_line(int argc, const char* const* argv, pack_options* options, std::string* used, std::string* err);
