// The command line of qirpack: one table of its options, which the parser reads them by
// and the usage text and the manual page are written from. tools/qirpack/README.md
// lists the same options (a test keeps the two in step).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qirpack/image/identity.h"
#include "tools/qirpack/modules/module_search.h"

struct pack_options {
  std::string output;
  std::string launcher;       // empty: qirl.exe beside qirpack
  bool archive_only = false;  // --archive: a .qir file, no launcher
  bool clean = false;         // --clean: fill the launcher's clean slot
  std::string clean_value = "1";
  std::string cache_root;                         // --cache-root: fill the launcher's cache-root record
  identity_options identity;                      // --icon, --manifest, versions, --windowed
  bool no_error_box = false;                      // --no-error-box: the host shows no box for a Lua error
  module_search_options search;                   // --path, --cpath, --module, --exclude-module
  std::vector<std::vector<std::string>> records;  // --record: each run's arguments
  std::string lua;                                // --lua: the interpreter of the recording runs
  std::vector<std::string> build_native;          // --build-native: rock sources whose modules are built
  bool compile = false;                           // --compile: Lua files as the host's bytecode
  bool strip = false;                             // --strip: without debug information (implies --compile)
  std::vector<std::string> excludes;              // --exclude: patterns folder inputs leave out
  bool strict = false;                            // --strict: a note that the program may fail is an error
  std::string report;                             // --report FILE: what was packed and why, as JSON
  int verbosity = 0;                              // -q: -1 (errors only), -v: 1 (why each module)
  std::string config;                             // --config FILE: the project file (default qirpack.lua)
  bool help = false;
  bool version = false;        // --version: the versions of qirpack, its launcher and Lua
  bool licenses = false;       // --licenses: the notices of what a packed file carries
  std::string list;            // --list FILE: describe a packed file, pack nothing
  std::string unpack_runtime;  // --unpack-runtime FILE: write its installed runtime, pack nothing
  std::vector<std::string> inputs;
};

// How an option takes its value.
enum class option_value {
  none,       // a switch: "--name" ("--name=VALUE" is an error)
  optional,   // "--name", or "--name=VALUE"
  required,   // "--name VALUE" or "--name=VALUE" (a short name: "-x VALUE"); may be empty
  nonempty,   // the same, and VALUE must not be empty
  arguments,  // "--name", or "--name -- ARG..." up to the next "--name": a list of its own
};

// The groups the usage text shows the options in, in this order.
enum class option_group {
  packing,  // what to write and how
  modules,  // the module search
  general,  // help, versions, notices
};

struct option_row {
  const char* short_name;  // "-o", or nullptr
  const char* name;        // "--output"
  const char* argument;    // the value's name ("PATH"), or nullptr for a switch
  option_value value;
  option_group group;
  const char* summary;  // what the option does, in one line
  // Stores the option in *options; value is nullptr for a switch, and for an optional
  // value that is not given. 0, or -1 with a message for a bad value.
  int (*apply)(pack_options* options, const char* value, std::string* err);
  bool repeatable = false;  // may be given again, each value kept (a list in a project file)
};

// Every option, in the order of the usage text.
std::span<const option_row> option_table();

// How the usage text and the README write an option: "--name ARG", "--name[=ARG]", or
// "-x ARG" for its short name (short set).
std::string option_form(const option_row& row, bool short_name);

// Parses argv[1..argc-1]. 0, or -1 with a message for a usage error. With --help the
// other rules are not checked.
int parse_options(int argc, const char* const* argv, pack_options* options, std::string* err);

// The two halves of parse_options, for options that come from more than one place (a
// project file, then the command line): parse_option_words reads words[0..n-1] into
// *options on top of what it holds (no rule between options checked; 0, or -1 with a
// message), check_option_combination checks the rules once all are read.
int parse_option_words(int n, const char* const* words, pack_options* options, std::string* err);
int check_option_combination(const pack_options& options, std::string* err);

// True when options name a command that packs nothing (--help, --version, --licenses,
// --list, --unpack-runtime): no project file is read for it.
bool is_other_command(const pack_options& options);

// The option names closest to a mistyped one ("--outptu" gives "--output"): one that it
// begins, or one a letter or two away. Empty when none is close.
std::string closest_name(std::string_view typed, const std::vector<std::string>& names);

// The prose around the option table, for the usage text and the manual page. Plain
// text, each paragraph on one line.
struct usage_prose {
  std::span<const char* const> forms;  // the command lines, after "qirpack "
  const char* purpose;                 // what the tool is for, in a few words
  const char* description;             // what it does
  const char* remarks;                 // what the options do not say
  const char* exit_status;             // "0 on success, ..."
  const char* end_of_options;          // what "--" means
};
const usage_prose& usage_texts();

// A group's title ("Modules"), and its note in front of its options ("" for none).
const char* group_title(option_group group);
const char* group_note(option_group group);

// The text printed for --help: a synopsis, then the options of option_table() by group.
std::string usage_text();
