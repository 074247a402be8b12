#include "tools/qirpack/modules/lua_requires.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> names(std::string_view source) {
  std::vector<std::string> out;
  for (const required_name& r : find_required_names(source)) out.push_back(r.name);
  return out;
}

TEST(FindRequiredNames, ReadsLiteralCallsAndSkipsWhatIsNotCode) {
  struct scan_case {
    const char* source;
    std::vector<std::string> expected;
  };
  const scan_case cases[] = {
      {"local a = require \"a.b\"\nlocal c = require('c')\nrequire 'd'\nrequire [[e.f]]\n"
       "require [==[g]==] require ( \"h\" )",
       {"a.b", "c", "d", "e.f", "g", "h"}},
      // Comments of both kinds, and a long comment that holds "]]" at a lower level.
      {"-- require 'x'\n--[[ require 'y' ]] require 'z'\n--[==[ ]] require 'w' ]==] require 'v'", {"z", "v"}},
      // Strings that hold the word, escaped quotes and a long string over lines.
      {"s = \"require 'x'\" t = 'it\\'s require \"y\"' u = [[\nrequire 'q']] require 'ok'", {"ok"}},
      // Not the global function, not a literal, not one string.
      {"m.require 'a' m:require 'b' require(name) require('c' .. v) require 'd' .. v", {"d"}},
      // A Unix first line and a byte-order mark are skipped as the loader skips them.
      {"#!/usr/bin/env lua5.4 require 'x'\nrequire 'y'", {"y"}},
      {"\xEF\xBB\xBF#!lua require 'x'\nrequire 'y'", {"y"}},
      // Escapes in the name are decoded as Lua decodes them.
      {"require '\\x61.\\98' require \"c\\z\n   d\"", {"a.b", "cd"}},
      // Numbers and names that contain the word are not calls.
      {"x = 0x1e require_all 'a' myrequire 'b' require\n'c'", {"c"}},
      // An unfinished string ends the scan; what came before it stays.
      {"require 'a' x = 'open\nrequire 'b'", {"a"}},
  };
  for (const scan_case& c : cases) EXPECT_EQ(names(c.source), c.expected) << c.source;
}

TEST(FindRequiredNames, GivesTheLineOfEachCall) {
  auto found = find_required_names("#!/bin/lua\n\nlocal s = [[\n\n]]\nrequire 'a'\r\nrequire 'b'");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].line, 6);
  EXPECT_EQ(found[1].line, 7);
}

}  // namespace
