#include "tools/qirpack/modules/module_search.h"

#include <gtest/gtest.h>

#include <map>

#include "pe/pe_fixture.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> fake_env;

const char* fake_lookup(const char* name) {
  auto it = fake_env.find(name);
  return it == fake_env.end() ? nullptr : it->second.c_str();
}

TEST(EffectiveTemplates, TakesOptionThenVersionedThenPlainVariableAndExpandsDoubleSemicolon) {
  struct env_case {
    bool given_set;
    std::string given;
    std::map<std::string, std::string> env;
    std::string expected;
  };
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
    fake_env = c.env;
    EXPECT_EQ(effective_templates(c.given_set, c.given, "LUA_PATH", fake_lookup, "D"), c.expected) << c.given;
  }
}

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
  ASSERT_TRUE(search_templates("a.b", d + "/three/?/?.x", &file, &used));
  EXPECT_EQ(file, d + "/three/a/b/a/b.x");
  EXPECT_FALSE(search_templates("a.c", templates, &file, &used));
}

struct search_result {
  int rc = 0;
  std::map<std::string, std::string> entries;  // name -> source
  module_report report;
  std::string err;
};

search_result run_search(const module_search_options& options, const std::vector<std::string>& inputs) {
  search_result r;
  std::vector<input_entry> entries;
  r.rc = collect_inputs(inputs, &entries, &r.err);
  if (r.rc == 0) r.rc = add_required_modules(options, fake_lookup, &entries, &r.report, &r.err);
  for (const input_entry& e : entries) r.entries[e.name] = e.source.string();
  return r;
}

TEST(AddRequiredModules, FindsWhatLuaWouldLoadUnderTheHostsNames) {
  fs::path dir = fresh_test_dir("add_required");
  std::string d = dir.string();
  write_text(dir / "app/main.lua", "local u = require 'lib.util'\nrequire 'pkg.mod'\nrequire 'pkg'\n"
                                   "require 'string'\nlocal ok = pcall(require, 'opt')\nrequire 'opt.missing'\n"
                                   "require 'fast'\nrequire 'multi.part'\nrequire 'elf'\n");
  write_text(dir / "app/lib/util.lua", "return {}");
  write_text(dir / "share/lib/util.lua", "error 'the given file wins'");
  write_text(dir / "share/pkg/mod.lua", "return require 'pkg.helper'");
  write_text(dir / "share/pkg/helper.lua", "return {}");
  write_text(dir / "share/pkg/init.lua", "return {}");
  write_text(dir / "share/extra.lua", "return {}");
  write_bytes(dir / "lib/fast.dll", fixture_dll_importing({}));  // an x64 DLL importing nothing
  write_bytes(dir / "lib/multi.dll", fixture_dll_importing({}));
  write_text(dir / "lib/elf.dll", "\x7f"
                                  "ELF");
  fake_env = {{"LUA_PATH", "/nowhere/?.lua"}};  // --path replaces it

  module_search_options options;
  options.path_given = options.cpath_given = true;
  options.path = d + "/share/?.lua;" + d + "/share/?/init.lua";
  options.cpath = d + "/lib/?.dll";
  options.modules = {"extra"};
  search_result r = run_search(options, {(dir / "app").string()});
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::map<std::string, std::string> expected = {
      {"extra.lua", d + "/share/extra.lua"},       {"fast.dll", d + "/lib/fast.dll"},
      {"lib/util.lua", d + "/app/lib/util.lua"},   {"main.lua", d + "/app/main.lua"},
      {"multi.dll", d + "/lib/multi.dll"},         {"pkg/helper.lua", d + "/share/pkg/helper.lua"},
      {"pkg/init.lua", d + "/share/pkg/init.lua"}, {"pkg/mod.lua", d + "/share/pkg/mod.lua"},
  };
  EXPECT_EQ(r.entries, expected);
  EXPECT_EQ(describe_found_modules(r.report), "6 modules found (4 in " + d + "/share, 2 in " + d + "/lib)");
  // One note per name that is not packed: the missing one, and the library that is no
  // Windows DLL. A name behind pcall(require, ...) is not a literal call.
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
    options.excluded.clear();
    options.modules = {name};
    r = run_search(options, {(dir / "app").string()});
    EXPECT_EQ(r.rc, -1) << name;
    EXPECT_NE(r.err.find(std::string("'") + name + "'"), std::string::npos) << r.err;
  }
}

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
