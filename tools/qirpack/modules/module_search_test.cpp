/*
 * Exercises the module search end to end: effective_templates and search_templates on small cases,
 * then add_required_modules over fixture trees that each test writes into a fresh folder. Every
 * environment lookup goes through fake_lookup, which reads the global fake_env, so each test sets
 * or clears that map before it searches. search_in runs collect_inputs, add_required_modules and
 * finish_entries in that order and stops at the first nonzero result; run_search then reduces the
 * entries to a name-to-source map. The tests check packed names with their comments, the notes,
 * the report fields and the describe_* summaries.
 */
#include "tools/qirpack/modules/module_search.h"

#include <gtest/gtest.h>

#include <map>

#include "pe/pe_fixture.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Shared by every test; a test that forgets to reset it would search with the previous test's
// variables.
std::map<std::string, std::string> fake_env;

// The pointer points into fake_env's string, so it stays valid only until the map is next
// assigned.
const char* fake_lookup(const char* name) {
  auto it = fake_env.find(name);
  return it == fake_env.end() ? nullptr : it->second.c_str();
}

// Each row gives the option, the variables and the expected text, with "D" as the default.
TEST(EffectiveTemplates, TakesOptionThenVersionedThenPlainVariableAndExpandsDoubleSemicolon) {
  struct env_case {
    bool given_set;
    std::string given;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // Examples: "a;;b" becomes "a;D;b" because the first ";;" turns into ";D;". A leading or
  // trailing ";;" gets no separator on the outer side, so ";;b" becomes "D;b". A given but empty
  // option yields "" even when LUA_PATH is set.
  const env_case cases[] = {
      {false, "", {}, "D"},
      {false, "", {{"LUA_PATH", "p/?.lua"}}, "p/?.lua"},
      {false, "", {{"LUA_PATH", "p/?.lua"}, {"LUA_PATH_5_4", "v/?.lua"}}, "v/?.lua"},
      {true, "g/?.lua", {{"LUA_PATH_5_4", "v/?.lua"}}, "g/?.lua"},
      {true, "", {{"LUA_PATH", "p/?.lua"}}, ""},
      {true, "a;;b", {}, "a;D;b"},
      {true, ";;b", {}, "D;b"},
      {true, "a;;", {}, "a;D"},
      {true, ";;", {}, "D"},
      {true, "a;;b;;c", {}, "a;D;b;;c"},  // only the first stands for the default
  };
  for (const env_case& c : cases) {
    // Assigned per case, so a variable from an earlier row cannot decide a later one.
    fake_env = c.env;
    EXPECT_EQ(effective_templates(c.given_set, c.given, "LUA_PATH", fake_lookup, "D"), c.expected) << c.given;
  }
}

// "one/a/b.lua" is a directory, so the first template yields nothing and "two" wins. The empty
// template between ";;" is skipped, not expanded, because search_templates takes the text as it
// is.
TEST(SearchTemplates, FirstReadableFileWinsWithDotsAsFolders) {
  fs::path dir = fresh_test_dir("search_templates");
  write_text(dir / "two/a/b.lua", "");
  write_text(dir / "three/a/b/a/b.x", "");
  fs::create_directories(dir / "one/a/b.lua");  // a directory is not a module
  std::string d = dir.string();
  std::string file, used;
  std::string templates = d + "/one/?.lua;;" + d + "/two/?.lua;" + d + "/three/?/?.x";
  ASSERT_TRUE(search_templates("a.b", templates, &file, &used));
  EXPECT_EQ(file, d + "/two/a/b.lua");
  EXPECT_EQ(used, d + "/two/?.lua");
  // Every '?' in a template takes the name, so "?/?.x" with "a.b" gives "a/b/a/b.x".
  ASSERT_TRUE(search_templates("a.b", d + "/three/?/?.x", &file, &used));
  EXPECT_EQ(file, d + "/three/a/b/a/b.x");
  // No template yields a file for "a.c", so the result is false.
  EXPECT_FALSE(search_templates("a.c", templates, &file, &used));
}

// Keeps the entries in their vector order, for tests that compare the order or the comments.
struct full_search {
  int rc = 0;
  std::vector<input_entry> entries;
  module_report report;
  std::string err;
};

// finish_entries runs only after the search has added its entries, and each step is skipped once
// an earlier one has failed.
full_search search_in(const module_search_options& options, const std::vector<std::string>& inputs) {
  full_search f;
  f.rc = collect_inputs(inputs, &f.entries, &f.err);
  if (f.rc == 0) f.rc = add_required_modules(options, fake_lookup, &f.entries, &f.report, &f.err);
  if (f.rc == 0) f.rc = finish_entries(&f.entries, &f.err);
  return f;
}

struct search_result {
  int rc = 0;
  std::map<std::string, std::string> entries;  // name -> source
  module_report report;
  std::string err;
};

// Entries are keyed by name in a sorted map, so the comparison ignores the order in which they
// were added.
search_result run_search(const module_search_options& options, const std::vector<std::string>& inputs) {
  full_search f = search_in(options, inputs);
  search_result r{f.rc, {}, f.report, f.err};
  for (const input_entry& e : f.entries) r.entries[e.name] = e.source.string();
  return r;
}

// main.lua requires a local module, a shared package and its init, a standard library, an optional
// module, a missing module, two native modules (one through the all-in-one "multi.dll") and an ELF
// file.
TEST(AddRequiredModules, FindsWhatLuaWouldLoadUnderTheHostsNames) {
  fs::path dir = fresh_test_dir("add_required");
  std::string d = dir.string();
  write_text(dir / "app/main.lua", "local u = require 'lib.util'\nrequire 'pkg.mod'\nrequire 'pkg'\n"
                                   "require 'string'\nlocal ok = pcall(require, 'opt')\nrequire 'opt.missing'\n"
                                   "require 'fast'\nrequire 'multi.part'\nrequire 'elf'\n");
  // Also present in share; the copy beside main.lua is the one packed, and the share copy would
  // raise an error if it were loaded.
  write_text(dir / "app/lib/util.lua", "return {}");
  write_text(dir / "share/lib/util.lua", "error 'the given file wins'");
  // Found through the path, then scanned itself, which pulls in pkg.helper.
  write_text(dir / "share/pkg/mod.lua", "return require 'pkg.helper'");
  write_text(dir / "share/pkg/helper.lua", "return {}");
  write_text(dir / "share/pkg/init.lua", "return {}");
  write_text(dir / "share/extra.lua", "return {}");
  write_bytes(dir / "lib/fast.dll", fixture_dll_importing({}));  // an x64 DLL importing nothing
  write_bytes(dir / "lib/multi.dll", fixture_dll_importing({}));
  write_text(dir / "lib/elf.dll", "\x7f"
                                  "ELF");
  // Because --path is given, this variable must not be consulted; the search would find nothing if
  // it were.
  fake_env = {{"LUA_PATH", "/nowhere/?.lua"}};  // --path replaces it

  module_search_options options;
  options.path_given = options.cpath_given = true;
  options.path = d + "/share/?.lua;" + d + "/share/?/init.lua";
  options.cpath = d + "/lib/?.dll";
  // Not required by any file; it is packed only because it is named here.
  options.modules = {"extra"};
  search_result r = run_search(options, {(dir / "app").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  // "string" is absent because standard libraries are not looked for, and "multi.part" is
  // satisfied by multi.dll.
  const std::map<std::string, std::string> expected = {
      {"extra.lua", d + "/share/extra.lua"},       {"fast.dll", d + "/lib/fast.dll"},
      {"lib/util.lua", d + "/app/lib/util.lua"},   {"main.lua", d + "/app/main.lua"},
      {"multi.dll", d + "/lib/multi.dll"},         {"pkg/helper.lua", d + "/share/pkg/helper.lua"},
      {"pkg/init.lua", d + "/share/pkg/init.lua"}, {"pkg/mod.lua", d + "/share/pkg/mod.lua"},
  };
  EXPECT_EQ(r.entries, expected);
  // The six are extra, pkg/mod, pkg/helper and pkg/init from share, plus fast and multi from lib;
  // lib/util comes from the input folder and is not counted.
  EXPECT_EQ(describe_found_modules(r.report), "6 modules found (4 in " + d + "/share, 2 in " + d + "/lib)");
  // One note per name that is not packed: the missing one, and the library that is no
  // Windows DLL. The optional one found nowhere is listed, with no note of its own.
  EXPECT_EQ(r.report.optional_missing, std::vector<std::string>{"opt"});
  // Only two notes: 'opt' was required through pcall and appears only in optional_missing.
  ASSERT_EQ(r.report.notes.size(), 2u);
  EXPECT_NE(r.report.notes[0].find("module 'opt.missing' not found (required by main.lua:6)"), std::string::npos)
      << r.report.notes[0];
  EXPECT_NE(r.report.notes[1].find("native module 'elf' (required by main.lua:9) found as " + d + "/lib/elf.dll"),
            std::string::npos)
      << r.report.notes[1];
  EXPECT_NE(r.report.notes[1].find("not packed"), std::string::npos);

  // Left out: neither packed nor noted, and what only it required is not looked for.
  options.excluded = {"pkg.mod", "elf"};
  r = run_search(options, {(dir / "app").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.entries.count("pkg/mod.lua"), 0u);
  EXPECT_EQ(r.entries.count("pkg/helper.lua"), 0u);
  EXPECT_EQ(r.report.notes.size(), 1u);

  // A --module that cannot be found is an error; so is one found only for another system.
  for (const char* name : {"absent", "elf"}) {
    // Cleared so that "elf" is searched for rather than silently skipped by the exclusion set in
    // the previous step.
    options.excluded.clear();
    options.modules = {name};
    r = run_search(options, {(dir / "app").string()});
    EXPECT_EQ(r.rc, -1) << name;
    EXPECT_NE(r.err.find(std::string("'") + name + "'"), std::string::npos) << r.err;
  }
}

// The entries' names, each with its comment when it has one: "name [comment]".
std::vector<std::string> names_with_comments(const std::vector<input_entry>& entries) {
  std::vector<std::string> out;
  for (const input_entry& e : entries) out.push_back(e.comment.empty() ? e.name : e.name + " [" + e.comment + "]");
  return out;
}

// Matches substrings, because notes carry paths and explanations around the checked phrase.
bool has_note(const module_report& report, const std::string& text) {
  for (const std::string& n : report.notes)
    if (n.find(text) != std::string::npos) return true;
  return false;
}

// A search of D/share/?.lua and the cpath given, each followed by the shipped folder
// D/shipped, with nothing from the environment.
module_search_options shipped_search(const std::string& d, const std::string& cpath) {
  fake_env.clear();
  module_search_options options;
  options.path_given = options.cpath_given = true;
  options.path = d + "/share/?.lua";
  options.cpath = cpath;
  options.shipped_dir = d + "/shipped";
  return options;
}

// A program that loads modules in the ways real applications do: optional ones with a
// fallback, a package through a computed name, names kept in a table, a format pattern
// and a name known only when it runs; and native modules that only the shipped folder
// has for Windows.
TEST(AddRequiredModules, FollowsOptionalPackagedAndListedModulesAndTheShippedFolder) {
  fs::path dir = fresh_test_dir("add_required_patterns");
  std::string d = dir.string();
  write_text(dir / "app/main.lua",
             "local ok, sip = pcall(require, 'app.sip')\n"      // 1 found
             "if not ok then sip = require 'sip' end\n"         // 2 its fallback
             "local ok2 = pcall(require, 'absent.opt')\n"       // 3 found nowhere
             "if not ok2 then require 'absent.fallback' end\n"  // 4 needed then
             "require('app.stages.' .. stage)\n"                // 5 a package
             "require 'app.stages.lint'\n"                      // 6 one of it, needed
             "for _, lib in ipairs{'json.one', 'json.two'} do pcall(require, lib) end\n"
             "local commands = { list = 'app.cmd.list', gone = 'app.cmd.gone' }\n"
             "local platform = 'app.fs.%s'\n"  // 9 a pattern
             "require(modname)\n"              // 10 unknown
             "require 'cjson' require 'cjson.util' pcall(require, 'lfs')\n");
  write_text(dir / "share/app/sip.lua", "return {}");
  // Writes the modules of the app.stages package, including a nested one reached as
  // app.stages.nested.deep.
  for (const char* stage : {"parse", "lint", "nested/deep"})
    write_text(dir / "share/app/stages" / (std::string(stage) + ".lua"), "return {}");
  // Overwrites the file from the loop above: parse comes in only through the package, so what it
  // requires is optional.
  write_text(dir / "share/app/stages/parse.lua", "require 'only.speculative'");
  write_text(dir / "share/app/stages/lint.lua", "require 'needed.by.lint'");
  // A file name with dots in it does not appear in the expected entries, even though it sits in
  // the package folder.
  write_text(dir / "share/app/stages/not.a.module.lua", "");
  write_text(dir / "share/app/cmd/list.lua", "return {}");
  write_text(dir / "share/app/fs/win32.lua", "return {}");
  write_text(dir / "share/app/fs/unix.lua", "return {}");
  write_text(dir / "share/json/two.lua", "return {}");
  write_bytes(dir / "lib/app/stages/fast.dll", fixture_dll_importing({}));
  // Comes first in the cpath but is an ELF file, so lfs.dll is packed from the shipped folder
  // instead.
  write_text(dir / "lib/lfs.dll", "\x7f"
                                  "ELF");  // the user's cpath has Linux's first
  write_bytes(dir / "shipped/lfs.dll", fixture_dll_importing({}));
  write_bytes(dir / "shipped/cjson.dll", fixture_dll_importing({}));
  write_text(dir / "shipped/cjson/util.lua", "return {}");
  // Only lib/?.dll is given as the cpath, so any other native module must come from D/shipped.
  module_search_options options = shipped_search(d, d + "/lib/?.dll");
  full_search f = search_in(options, {(dir / "app").string()});
  ASSERT_EQ(f.rc, 0) << f.err;
  const std::vector<std::string> expected = {"app/cmd/list.lua",
                                             "app/fs/unix.lua",
                                             "app/fs/win32.lua",
                                             "app/sip.lua",
                                             "app/stages/fast.dll [cpath]",
                                             "app/stages/lint.lua",
                                             "app/stages/nested/deep.lua",
                                             "app/stages/parse.lua",
                                             "cjson.dll [shipped]",
                                             "cjson/util.lua [shipped]",
                                             "json/two.lua",
                                             "lfs.dll [shipped]",
                                             "main.lua"};
  EXPECT_EQ(names_with_comments(f.entries), expected);
  // Notes: what a module that is needed requires, the fallback of a module found
  // nowhere, the computed name. Not: the fallback of a found module, what a module
  // packed in case it is loaded requires, names kept as data that name nothing.
  EXPECT_TRUE(has_note(f.report, "module 'absent.fallback' not found (required by main.lua:4)"));
  EXPECT_TRUE(has_note(f.report, "module 'needed.by.lint' not found (required by app/stages/lint.lua:1)"));
  EXPECT_TRUE(has_note(f.report, "main.lua:10: require of a computed name"));
  EXPECT_TRUE(has_note(f.report, "--module 'PACKAGE.*'"));
  EXPECT_EQ(f.report.notes.size(), 3u);
  // 'sip' is a fallback of app.sip, which was found, so no note may mention it.
  for (const std::string& n : f.report.notes) EXPECT_EQ(n.find("'sip'"), std::string::npos) << n;
  // Sorted; json.one comes from a name kept in a table, and only.speculative from the package
  // module parse.
  EXPECT_EQ(f.report.optional_missing, (std::vector<std::string>{"absent.opt", "json.one", "only.speculative"}));
  std::vector<std::string> details = describe_search_details(f.report);
  const std::vector<std::string> expected_details = {
      "optional, not found: absent.opt, json.one, only.speculative",
      "package app.stages.* (main.lua:5): 4 modules added",
      "package app.fs.* (main.lua:9): 2 modules added",
      "native module app/stages/fast.dll: found in the cpath, " + d + "/lib/app/stages/fast.dll",
      "native module cjson.dll: shipped with qirpack, " + d + "/shipped/cjson.dll",
      "native module lfs.dll: shipped with qirpack, " + d + "/shipped/lfs.dll"};
  EXPECT_EQ(details, expected_details);
  // The shipped folder's count is marked "(shipped)" so it stands apart from the user's own
  // folders.
  EXPECT_EQ(describe_found_modules(f.report),
            "12 modules found (8 in " + d + "/share, 1 in " + d + "/lib, 3 in " + d + "/shipped (shipped))");
}

// main.lua requires a name known only at run time, so the modules come only from --module 'plug.*'
// and from the recorded list.
TEST(AddRequiredModules, PacksAGivenPackageAndWhatRecordingLoaded) {
  fs::path dir = fresh_test_dir("add_required_given");
  std::string d = dir.string();
  write_text(dir / "app/main.lua", "local name = arg[1]\nreturn require(name)\n");
  write_text(dir / "share/plug/a.lua", "return 1");
  write_text(dir / "share/plug/b/init.lua", "return 2");
  write_text(dir / "share/rec/found.lua", "require 'rec.dep'");
  write_text(dir / "share/rec/dep.lua", "return 3");
  // This file lies outside every template, yet it is packed from the file the run recorded.
  write_text(dir / "elsewhere/rec/own.lua", "return 4");  // beyond the path: the run set its own
  fake_env.clear();

  module_search_options options;
  options.path_given = options.cpath_given = true;
  options.path = d + "/share/?.lua;" + d + "/share/?/init.lua";
  options.modules = {"plug.*"};
  // plug.a is already packed through --module, so it stays out of report.recorded; native.gone
  // names a file that does not exist.
  options.recorded = {{"rec.found", d + "/share/rec/found.lua", false},
                      {"rec.own", d + "/elsewhere/rec/own.lua", false},
                      {"plug.a", d + "/share/plug/a.lua", false},
                      {"native.gone", d + "/lib/native/gone.so", true}};
  // rec.found is scanned like any module, so rec.dep, which only rec.found requires, is also
  // packed as "recorded".
  full_search f = search_in(options, {(dir / "app").string()});
  ASSERT_EQ(f.rc, 0) << f.err;
  const std::vector<std::string> expected = {"main.lua",
                                             "plug/a.lua",
                                             "plug/b/init.lua",
                                             "rec/dep.lua [recorded]",
                                             "rec/found.lua [recorded]",
                                             "rec/own.lua [recorded]"};
  EXPECT_EQ(names_with_comments(f.entries), expected);
  // The recorded modules come first in their given order, then the modules found by scanning them.
  EXPECT_EQ(f.report.recorded, (std::vector<std::string>{"rec/found.lua", "rec/own.lua", "rec/dep.lua"}));
  EXPECT_TRUE(has_note(f.report, "module 'native.gone' not found (loaded by a recording run)"));

  // A package matching no file under any template makes the run fail, not merely add a note.
  options.modules = {"plug.none.*"};
  options.recorded.clear();
  f = search_in(options, {(dir / "app").string()});
  EXPECT_EQ(f.rc, -1);
  EXPECT_NE(f.err.find("--module 'plug.none.*' matches no module"), std::string::npos) << f.err;
}

// Requires through the program's own functions, also a field of another module, and the
// files the program runs from disk.
TEST(AddRequiredModules, FollowsWrappersAndTheFilesRunFromDisk) {
  fs::path dir = fresh_test_dir("add_required_wrappers");
  std::string d = dir.string();
  write_text(dir / "app/main.lua", "local Util = require 'uri.util'\n"
                                   "local class = Util.attempt('uri.' .. scheme) or require 'uri.generic'\n"
                                   "local run = loadfile('cmd/log.lua')\n"
                                   "dofile('plug')\n"
                                   "dofile('absent.lua')\n");
  write_text(dir / "app/cmd/log.lua", "local stringx = require 'text.stringx'\n");
  write_text(dir / "tools/plug", "require 'plug.dep'\n");
  // M.unused is never called, so its require(name) stays a computed name and is noted as one.
  write_text(dir / "share/uri/util.lua",
             "local M = {}\nfunction M.attempt(name)\n  local ok, m = pcall(require, name)\n  if ok then return m end\n"
             "end\nfunction M.unused(name) return require(name) end\nreturn M\n");
  for (const char* m : {"uri/http", "uri/urn", "uri/generic", "text/stringx", "plug/dep"})
    write_text(dir / "share" / (std::string(m) + ".lua"), "return {}");
  fake_env.clear();

  module_search_options options;
  options.path_given = options.cpath_given = true;
  options.path = d + "/share/?.lua";
  // Lets dofile('plug') be found in the tools folder, which is also an input here and is packed as
  // "tools/plug".
  options.disk_roots = {(dir / "tools").string()};
  // main.lua is given as a single file, so "the folder of main.lua" is app, where cmd/log.lua
  // stands.
  full_search f = search_in(options, {(dir / "app/main.lua").string(), (dir / "tools").string() + "=tools"});
  ASSERT_EQ(f.rc, 0) << f.err;
  const std::vector<std::string> expected = {"main.lua",        "plug/dep.lua", "text/stringx.lua", "tools/plug",
                                             "uri/generic.lua", "uri/http.lua", "uri/urn.lua",      "uri/util.lua"};
  // text.stringx is packed because the file run from disk requires it, but cmd/log.lua itself is
  // not an entry.
  EXPECT_EQ(names_with_comments(f.entries), expected);
  std::vector<std::string> details = describe_search_details(f.report);
  const std::vector<std::string> expected_details = {
      "package uri.* (main.lua:2): 2 modules added",
      "wrapper M.attempt (uri/util.lua:2), optional: 1 call read as requires",
      "read from disk, not packed: cmd/log.lua (main.lua:3)"};
  EXPECT_EQ(details, expected_details);
  // The field that no call reaches hides a computed name; the found wrapper's does not.
  EXPECT_TRUE(has_note(f.report, "uri/util.lua:6: require of a computed name"));
  // dofile('absent.lua') names no file and adds no note, so the single note is the computed name
  // in M.unused.
  EXPECT_EQ(f.report.notes.size(), 1u) << f.report.notes[0];
}

// An optional module that only the shipped folder has is left out, with a note naming
// the option that packs it: lua5.4 runs without it here. A required one, one this
// machine has for another system, and one given with --module are packed.
TEST(AddRequiredModules, LeavesOutOptionalModulesThatOnlyTheShippedFolderHas) {
  fs::path dir = fresh_test_dir("add_required_shipped_optional");
  std::string d = dir.string();
  write_text(dir / "app/main.lua", "local ok, cjson = pcall(require, 'cjson')\n"
                                   "if not ok then cjson = require 'dkjson' end\n"
                                   "local has_lfs = pcall(require, 'lfs')\n"
                                   "local has_ltn12 = pcall(require, 'ltn12')\n"
                                   "require('socket.' .. kind)\n");
  write_text(dir / "share/dkjson.lua", "return {}");
  write_text(dir / "lib/lfs.so", "\x7f"
                                 "ELF");
  write_bytes(dir / "shipped/cjson.dll", fixture_dll_importing({}));
  write_bytes(dir / "shipped/lfs.dll", fixture_dll_importing({}));
  write_text(dir / "shipped/ltn12.lua", "return {}");
  write_text(dir / "shipped/socket/http.lua", "return {}");
  // The cpath ends in .so, so the ELF file is found as lfs for this host's layout.
  module_search_options options = shipped_search(d, d + "/lib/?.so");
  full_search f = search_in(options, {(dir / "app").string()});
  ASSERT_EQ(f.rc, 0) << f.err;
  EXPECT_EQ(names_with_comments(f.entries), (std::vector<std::string>{"dkjson.lua", "lfs.dll [shipped]", "main.lua"}));
  for (const char* name : {"cjson", "ltn12", "socket.http"})
    EXPECT_TRUE(has_note(f.report, std::string("optional module '") + name + "' not packed")) << name;
  // The note starts with the file and line of the optional require and suggests the option that
  // would pack the module.
  EXPECT_TRUE(has_note(f.report, "main.lua:1: optional module 'cjson' not packed: only qirpack's shipped modules"));
  EXPECT_TRUE(has_note(f.report, "give --module cjson"));
  EXPECT_EQ(f.report.notes.size(), 3u);

  // ltn12 is required plainly as well as through pcall, and cjson is named by --module, so both
  // are packed and no note remains.
  write_text(dir / "app/main.lua", "pcall(require, 'cjson') pcall(require, 'ltn12') require 'ltn12'\n");
  options.modules = {"cjson"};
  f = search_in(options, {(dir / "app").string()});
  ASSERT_EQ(f.rc, 0) << f.err;
  EXPECT_EQ(names_with_comments(f.entries),
            (std::vector<std::string>{"cjson.dll [shipped]", "ltn12.lua [shipped]", "main.lua"}));
  EXPECT_TRUE(f.report.notes.empty()) << f.report.notes[0];
}

// With default options, the templates come from the versioned variables in fake_env.
TEST(AddRequiredModules, UsesTheEnvironmentWhenNoOptionIsGiven) {
  fs::path dir = fresh_test_dir("add_required_env");
  write_text(dir / "main.lua", "require 'envmod'");
  write_text(dir / "tree/envmod.lua", "return 1");
  fake_env = {{"LUA_PATH_5_4", (dir / "tree/?.lua").string()}, {"LUA_CPATH_5_4", ""}};
  search_result r = run_search(module_search_options(), {(dir / "main.lua").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.entries.count("envmod.lua"), 1u);
  EXPECT_TRUE(r.report.notes.empty());
}

}  // namespace
