// The module names a Lua source names in require calls with a literal argument.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct required_name {
  std::string name;
  int line = 0;  // where the call stands, counted from 1
};

// Reads source with Lua's own lexical rules (a first line starting with '#' and a UTF-8
// byte-order mark skipped as the loader skips them; comments, short and long strings,
// numbers and names as tokens) and lists, in order, the argument of every call
// `require "x"`, `require 'x'`, `require [[x]]` and `require("x")` whose argument is a
// single literal string. `obj.require "x"` and `obj:require "x"` are not the global
// function and are not listed; neither is `require("x" .. y)`. Lexically broken input
// ends the scan quietly: what was read before it counts.
std::vector<required_name> find_required_names(std::string_view source);
