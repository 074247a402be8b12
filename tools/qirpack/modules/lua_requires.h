// The modules a Lua source loads, as far as reading it can tell: require calls with a
// literal name, optional ones behind pcall or xpcall, computed names with a literal
// prefix, names taken from a local table of literals, and the strings that may name
// modules as data.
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
  std::vector<required_name> required;  // in the order of the source
  std::vector<int> computed_lines;      // requires of a computed name, no literal prefix
  std::vector<named_string> strings;    // in the order of the source, without repeats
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
//  - any other computed name: its line in computed_lines.
// A literal require after an optional one, in the `if` statement that directly follows
// it or on the rest of its line, is marked as its fallback.
lua_source_reading read_lua_source(std::string_view source);

// True when text can be a module name: names of letters, digits, '_' and '-' joined by
// dots (require "a.b-v2" is the module a.b of that file name).
bool is_module_name(std::string_view text);
