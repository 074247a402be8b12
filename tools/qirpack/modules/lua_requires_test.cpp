#include "tools/qirpack/modules/lua_requires.h"

#include <gtest/gtest.h>

namespace {

// Each require read, as "name", "?name" when optional, "name*" for a package and
// "name<fallback" for one standing in for an optional module.
std::vector<std::string> loads(std::string_view source) {
  lua_source_reading reading = read_lua_source(source);
  std::vector<std::string> out;
  for (const required_name& r : reading.required) {
    std::string text = (r.optional ? "?" : "") + r.name + (r.package ? "*" : "");
    if (r.fallback_of >= 0) text += "<" + reading.required[static_cast<size_t>(r.fallback_of)].name;
    out.push_back(text);
  }
  return out;
}

TEST(ReadLuaSource, ReadsLiteralCallsAndSkipsWhatIsNotCode) {
  struct scan_case {
    const char* source;
    std::vector<std::string> expected;
  };
  const scan_case cases[] = {
      {"local a = require \"a.b\"\nlocal c = require('c')\nrequire 'd'\nrequire [[e.f]]\n"
       "require [==[g]==] require ( \"h\" ) _G.require 'i'",
       {"a.b", "c", "d", "e.f", "g", "h", "i"}},
      // Comments of both kinds, and a long comment that holds "]]" at a lower level.
      {"-- require 'x'\n--[[ require 'y' ]] require 'z'\n--[==[ ]] require 'w' ]==] require 'v'", {"z", "v"}},
      // Strings that hold the word, escaped quotes and a long string over lines.
      {"s = \"require 'x'\" t = 'it\\'s require \"y\"' u = [[\nrequire 'q']] require 'ok'", {"ok"}},
      // Not the global function, not one string.
      {"m.require 'a' m:require 'b' x._G.require 'c' require 'd' .. v", {"d"}},
      // A Unix first line and a byte-order mark are skipped as the loader skips them.
      {"#!/usr/bin/env lua5.4 require 'x'\nrequire 'y'", {"y"}},
      {"\xEF\xBB\xBF#!lua require 'x'\nrequire 'y'", {"y"}},
      // Escapes in the name are decoded as Lua decodes them.
      {"require '\\x61.\\98' require \"c\\z\n   d\"", {"a.b", "cd"}},
      // Numbers and names that contain the word are not calls.
      {"x = 0x1e require_all 'a' myrequire 'b' require\n'c'", {"c"}},
      // An unfinished string ends the scan; what came before it stays.
      {"require 'a' x = 'open\nrequire 'b'", {"a"}},
      // A declaration or a parameter named require is no call of the global one.
      {"local function require(x) end function f(require) end", {}},
  };
  for (const scan_case& c : cases) EXPECT_EQ(loads(c.source), c.expected) << c.source;
}

TEST(ReadLuaSource, FollowsOptionalPrefixedAndListedNames) {
  struct scan_case {
    const char* source;
    std::vector<std::string> expected;
  };
  const scan_case cases[] = {
      // pcall and xpcall with any quoting, also through _G, the handler any expression.
      {"local ok, lfs = pcall(require, \"lfs\")\n_G.pcall(_G.require, 'pl.sip')\n"
       "xpcall(require, function(e) return f(e, 1) end, [[cjson]])\npcall(require, ('x'))",
       {"?lfs", "?pl.sip", "?cjson", "?x"}},
      // The fallback of an optional module: in the `if` that follows, or on its line.
      {"local ok, sip = pcall(require, 'pl.sip')\nif not ok then\n  sip = require 'sip'\nend\n"
       "local later = require 'later'",
       {"?pl.sip", "sip<pl.sip", "later"}},
      {"local m = pcall(require, 'a') and require 'a' or require 'b'\nrequire 'c'", {"?a", "a<a", "b<a", "c"}},
      // A computed name with a literal prefix is the package; a format pattern too.
      {"require(\"app.stages.\" .. name)\nrequire((\"app.fs.%s\"):format(p))\n"
       "pcall(require, string.format('app.html.%s', t))\nrequire('app.cmd_' .. x .. '.y')",
       {"app.stages.*", "app.fs.*", "?app.html.*", "app.cmd_*"}},
      // The same through a local string constant or a local that holds such a prefix.
      {"local P = \"app.drivers.\"\nrequire(P .. d)\nlocal n = 'app.test.' .. kind\n"
       "pcall(require, n)\nlocal fmt <const> = 'app.x.%s'\nrequire(fmt:format(y))\n"
       "local fixed = 'app.one'\nrequire(fixed)",
       {"app.drivers.*", "?app.test.*", "app.x.*", "app.one"}},
      // A loop over a local table of literal names requires each.
      {"for _, lib in ipairs{\"cjson\", \"dkjson\"} do local ok = pcall(require, lib) end\n"
       "local list = { 'a', 'b'; }\nfor i, name in ipairs(list) do require('p.' .. name) end\n"
       "for k, v in pairs({x = 'm1', ['y'] = 'm2'}) do require(v) end",
       {"?cjson", "?dkjson", "p.a", "p.b", "m1", "m2"}},
  };
  for (const scan_case& c : cases) EXPECT_EQ(loads(c.source), c.expected) << c.source;
}

TEST(ReadLuaSource, ReadsTheCallsOfTheProgramsOwnWrappersAsRequires) {
  struct scan_case {
    const char* source;
    std::vector<std::string> expected;
  };
  const scan_case cases[] = {
      // A helper around pcall: its calls are optional, a literal prefix packs the package,
      // and the fallback on the same line is one.
      {"local function try(name) local ok, m = pcall(require, name); if ok then return m end end\n"
       "local impl = try(\"app.impl.\" .. (arg[1] or \"fast\")) or require(\"app.impl.default\")\n"
       "try 'lanes'",
       {"?app.impl.*", "app.impl.default<app.impl.", "?lanes"}},
      // Straight to require, behind a prefix of its own (whose package stays), and as the
      // start of a name.
      {"local function load(n) return require(n) end load 'a' load('b')\n"
       "local function cmd(n) return require('app.cmd.' .. n) end cmd('list')\n"
       "local function lazy(prefix) return setmetatable({}, {__index = function(_, k) return require(prefix .. k) end})"
       " end local lexers = lazy('lx.lexers.')",
       {"a", "b", "app.cmd.*", "app.cmd.list", "lx.lexers.*"}},
      // Through another such function, and called by pcall.
      {"local function try(n) return pcall(require, n) end\nlocal function opt(n) local ok, m = try(n) end\n"
       "opt('x.y') pcall(opt, 'x.z')",
       {"?x.y", "?x.z"}},
      // Fields of a table, methods called on self, a global defined after its use, a local
      // given a function later.
      {"local M = {}\nfunction M.attempt(name) local ok, r = pcall(require, name) end\nM.attempt('u.http')\n"
       "function C:load(name) return require('p.' .. name) end function C:go() return self:load('q') end\n"
       "function main() return get('g.h') end function get(n) return require(n) end\n"
       "local f; f = function(n) return require(n) end f 'w'",
       {"?u.http", "p.*", "p.q", "g.h", "w"}},
      // Each name of a loop, and a local of the same name that is not the wrapper.
      {"local function try(n) return pcall(require, n) end\n"
       "for _, n in ipairs{'cjson', 'dkjson'} do try(n) end do local try = print; try('no') end",
       {"?cjson", "?dkjson"}},
  };
  for (const scan_case& c : cases) EXPECT_EQ(loads(c.source), c.expected) << c.source;
}

TEST(ReadLuaSource, NamesEachWrapperAndTheCallsOfOtherModulesFields) {
  lua_source_reading r = read_lua_source("local Util = require 'uri._util'\n"
                                         "local M = {}\n"
                                         "function M.import(name) return pcall(require, 'app.' .. name) end\n"
                                         "local class = Util.attempt_require('uri.' .. scheme)\n"
                                         "local get = Util.get get 'x'\n"
                                         "pcall(Util.load, 'y') Util:method(z)\n"
                                         "require('app.x').load 'p' require 'app.y':get('q')\n");
  ASSERT_EQ(r.wrappers.size(), 1u);
  const require_wrapper& w = r.wrappers[0];
  EXPECT_EQ(w.name, "M.import");
  EXPECT_EQ(w.field, "import");
  EXPECT_EQ(w.line, 3);
  EXPECT_EQ(w.require_line, 3);
  EXPECT_EQ(w.param, 0);
  EXPECT_TRUE(w.optional);
  EXPECT_EQ(w.prefix, "app.");
  EXPECT_EQ(w.calls, 0);
  std::vector<std::string> calls;
  for (const module_call& c : r.module_calls) {
    std::string text = c.module + (c.method ? ":" : ".") + c.field + (c.optional ? "?" : "") + "@" +
                       std::to_string(c.line);
    for (const call_argument& a : c.args)
      text += " " +
              std::string(a.kind == call_argument::literal  ? "="
                          : a.kind == call_argument::prefix ? "*"
                                                            : "?") +
              a.text;
    calls.push_back(text);
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{"uri._util.attempt_require@4 *uri.", "uri._util.get@5 =x", "uri._util.load?@6 =y",
                                      "uri._util:method@6 ?", "app.x.load@7 =p", "app.y:get@7 =q"}));
  // A field wrapper's require is not a line of its own: its calls may come from elsewhere.
  EXPECT_TRUE(r.computed_lines.empty());
}

TEST(ReadLuaSource, FindsTheFilesRunFromDisk) {
  lua_source_reading r = read_lua_source(
      "local cmd = loadfile('cmd/git-log.lua')\ndofile 'conf.lua'\n"
      "local f = assert(io.open('plugins/a.lua', 'r'))\nlocal src = f:read('*a')\nf:close()\nload(src)()\n"
      "loadstring(io.open('b.lua'):read('a'))\n"
      "local data = io.open('data.txt'):read('a') print(data)\nloadfile(name) load(other)\n");
  std::vector<std::string> files;
  for (const run_file& f : r.run_files) files.push_back(f.path + ":" + std::to_string(f.line));
  EXPECT_EQ(files, (std::vector<std::string>{"cmd/git-log.lua:1", "conf.lua:2", "plugins/a.lua:6", "b.lua:7"}));
}

TEST(ReadLuaSource, ComputedNamesWithoutAKnownPrefixAreLinesOfTheirOwn) {
  struct scan_case {
    const char* source;
    std::vector<int> lines;
  };
  const scan_case cases[] = {
      {"require(name)\nlocal x = pcall(require, modname)\nrequire(a .. 'b')\nrequire(x:y())", {1, 2, 3, 4}},
      // A prefix that is no module name's start, and a format with nothing before '%'.
      {"require('../' .. x)\nrequire(('%s.core'):format(y))", {1, 2}},
      // A local rebound, a parameter of the same name, a loop over a table built at run
      // time: the value is no longer known.
      {"local P = 'a.'\nP = other\nrequire(P .. x)\nlocal Q = 'b.'\n"
       "function f(Q) require(Q .. y) end\nfor _, n in ipairs(t) do require(n) end",
       {3, 5, 6}},
      // A wrapper called with a computed name: the call's line; one never called: its
      // require's; one in a function without a name: the require's.
      {"local function load(n) return require(n) end\nload(arg[1])\nlocal function unused(n)\n"
       "  return pcall(require, n)\nend\nsetmetatable({}, {__index = function(_, k) return require(k) end})",
       {2, 4, 6}},
  };
  for (const scan_case& c : cases) {
    lua_source_reading r = read_lua_source(c.source);
    EXPECT_EQ(r.computed_lines, c.lines) << c.source;
    EXPECT_TRUE(r.required.empty()) << c.source;
  }
}

TEST(ReadLuaSource, ScopesEndWithTheirBlocks) {
  // Inside the function the loop's name is bound; after its block it is not.
  lua_source_reading r = read_lua_source("local function load_all()\n  for _, n in ipairs{'x.one'} do require(n) end\n"
                                         "  local P = 'x.pkg.'\n  require(P .. a)\nend\nrequire(P .. b)\nrequire(n)\n");
  std::vector<std::string> names;
  for (const required_name& q : r.required) names.push_back(q.name + (q.package ? "*" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"x.one", "x.pkg.*"}));
  EXPECT_EQ(r.computed_lines, (std::vector<int>{6, 7}));
}

TEST(ReadLuaSource, KeepsStringsThatMayNameModules) {
  lua_source_reading r = read_lua_source(
      "local commands = { list = \"app.cmd.list\", build = 'app.cmd.build' }\n"
      "local p = \"app.fs.%s\" local q = '%s.%s' local v = '1.2.3' local w = 'plain'\n"
      "-- \"app.in.comment\"\nlocal again = 'app.cmd.list' local s = 'a b.c'");
  std::vector<std::string> strings;
  for (const named_string& s : r.strings)
    strings.push_back((s.pattern ? "%" : "") + s.text + ":" + std::to_string(s.line));
  EXPECT_EQ(strings, (std::vector<std::string>{"app.cmd.list:1", "app.cmd.build:1", "%app.fs.:2"}));
}

TEST(ReadLuaSource, GivesTheLineOfEachCall) {
  auto found = read_lua_source("#!/bin/lua\n\nlocal s = [[\n\n]]\nrequire 'a'\r\nrequire 'b'").required;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].line, 6);
  EXPECT_EQ(found[1].line, 7);
}

TEST(IsModuleName, DottedNamesOfLettersDigitsUnderscoresAndHyphens) {
  for (const char* yes : {"a", "a.b", "a_b.c-v2", "A1.b2"}) EXPECT_TRUE(is_module_name(yes)) << yes;
  for (const char* no : {"", ".a", "a.", "a..b", "1.2", "a b", "a/b", "a.b%s"}) EXPECT_FALSE(is_module_name(no)) << no;
}

}  // namespace
