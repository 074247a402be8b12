// The modules a Lua source loads, as far as reading it can tell: require calls with a
// literal name, optional ones behind pcall or xpcall, computed names with a literal
// prefix, names taken from a local table of literals, calls of the program's own
// functions that hand their parameter to require, the files it runs from disk, and the
// strings that may name modules as data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct required_name {
  std::string name;       // a module name, or for a package the literal prefix ("a.b.")
  int line = 0;           // where the call stands, counted from 1
  bool optional = false;  // behind pcall or xpcall: the program goes on without it
  bool package = false;   // a computed name: every module whose name starts with name
  // The optional require this one stands in for when that fails (`if not ok then m =
  // require "b" end` after `local ok, m = pcall(require, "a")`): an index into the same
  // list, or -1.
  int fallback_of = -1;
  int wrapper = -1;  // a call of this wrapper (an index into lua_source_reading::wrappers), or -1
};

// A function of the program's own whose parameter reaches require: directly, through
// pcall or xpcall, or through another such function. Each call of it is a require of
// what the call passes there.
struct require_wrapper {
  std::string name;       // as defined: "try", "M.attempt_require", "M:load"
  std::string field;      // the field it is stored in ("attempt_require"); empty for a plain name
  int line = 0;           // where it is defined
  int require_line = 0;   // the require the parameter reaches
  int param = 0;          // the parameter, counted from 0 (self first for a method)
  bool optional = false;  // the require is behind pcall or xpcall
  std::string prefix;     // literal text in front of the parameter ("app.impl.")
  bool open_end = false;  // more text follows the parameter: a call names a package
  int calls = 0;          // calls in this source read as requires
};

// What a call passes as a module name.
struct call_argument {
  enum kind_t { computed, literal, prefix, names } kind = computed;
  std::string text;               // the literal, or the literal prefix
  std::vector<std::string> list;  // names: each literal
};

// A call of a field of a module that a local holds (`local U = require "u"`): U.f(...),
// U:f(...), f(...) after `local f = U.f`, or pcall(U.f, ...). Whether the field is a
// wrapper is known once the module is read.
struct module_call {
  std::string module;
  std::string field;
  bool method = false;    // called with ':': the module is the first parameter
  bool optional = false;  // through pcall or xpcall
  int line = 0;
  std::vector<call_argument> args;
};

// A file the program runs from disk: a literal path given to loadfile or dofile, or
// opened with io.open and read into load.
struct run_file {
  std::string path;
  int line = 0;
};

// A string literal that reads as a module name ("app.cmd.list", at least one dot) or
// as a format pattern for one ("app.fs.%s", with pattern set and text the part before
// the first '%').
struct named_string {
  std::string text;
  int line = 0;
  bool pattern = false;
};

struct lua_source_reading {
  std::vector<required_name> required;    // in the order of the source
  std::vector<int> computed_lines;        // requires of a computed name, no literal prefix
  std::vector<named_string> strings;      // in the order of the source, without repeats
  std::vector<require_wrapper> wrappers;  // in the order of the source
  std::vector<module_call> module_calls;  // in the order of the source
  std::vector<run_file> run_files;        // in the order of the source
};

// Reads source with Lua's lexical rules (comments and strings are never code) and its
// block structure, and lists what it loads:
//  - `require "x"`, `require 'x'`, `require [[x]]`, `require("x")`, also as `_G.require`;
//    `obj.require "x"` and `obj:require "x"` are not the global function;
//  - `pcall(require, "x")` and `xpcall(require, handler, "x")`, optional;
//  - `require("a.b." .. x)`, `require(("a.b.%s"):format(x))`,
//    `require(string.format("a.b.%s", x))`, and the same through a local that holds a
//    string constant or such a prefix (`local P = "a.b."; require(P .. x)`): the package;
//  - a local name bound to each name of a local table of literals by a loop over it
//    (`for _, lib in ipairs{"cjson", "dkjson"} do pcall(require, lib) end`): each name;
//  - a named function (local, global or a table's field) whose parameter reaches
//    require, alone or behind a literal prefix (`"a.b." .. name`) or in front of more
//    text: a wrapper, and each call of it in this source (`try "x"`, `M.try("x")`,
//    `pcall(try, "x")`) a require of what it passes, optional when the wrapper is;
//    calls of a field of a module a local holds are listed in module_calls;
//  - any other computed name, and the require of a wrapper that is never called here
//    (a field may be called from elsewhere: it is listed only): its line in
//    computed_lines.
// A literal require after an optional one, in the `if` statement that directly follows
// it or on the rest of its line, is marked as its fallback.
lua_source_reading read_lua_source(std::string_view source);

// The requires a call of wrapper gives when it passes arg: appended to out, each with
// line and wrapper_index, optional when the wrapper is or the call is protected. False
// when the name cannot be told (a computed name without a literal start): nothing is
// appended.
bool requires_of_call(const require_wrapper& wrapper, const call_argument& arg, bool protected_call, int line,
                      int wrapper_index, std::vector<required_name>* out);

// True when text can be a module name: names of letters, digits, '_' and '-' joined by
// dots (require "a.b-v2" is the module a.b of that file name).
bool is_module_name(std::string_view text);
