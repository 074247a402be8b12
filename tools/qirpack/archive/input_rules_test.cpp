/*
 * Checks the input rules through tables of cases, each pairing inputs with the expected outcome
 * and printing the inputs on a mismatch. The cases cover glob matching, exclude patterns, module
 * names and --exclude-module packages, the default left-out rules with their reasons, and
 * temporary names read back by is_temporary_name after temporary_name builds them.
 */
#include "tools/qirpack/archive/input_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(InputRules, GlobsMatchArchivePaths) {
  struct glob_case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // In "*a*b" against "xxaxxbxxc", no length of either star lets the final 'b' meet the last
  // character, so the match fails.
  const glob_case cases[] = {
      {"*.txt", "words.txt", true},
      {"*.txt", "data/words.txt", false},  // '*' stays within a component
      {"data/*.txt", "data/words.txt", true},
      {"data/*.txt", "data/deep/words.txt", false},
      {"data/**/*.txt", "data/words.txt", true},  // "**" may stand for no folder
      {"data/**/*.txt", "data/a/b/words.txt", true},
      {"**", "any/depth/at/all", true},
      {"d?ta/x", "data/x", true},
      {"d?ta/x", "da/ta/x", false},  // '?' is never a '/'
      {"[abc].lua", "b.lua", true},
      {"[a-c].lua", "d.lua", false},
      {"[!a-c].lua", "d.lua", true},
      {"[].lua", "].lua", false},  // a class of ']' needs its closing bracket
      {"[x", "[x", true},          // a '[' without ']' stands for itself
      {"*a*b", "xxaxxbxxb", true},
      {"*a*b", "xxaxxbxxc", false},
      {"Main.lua", "main.lua", false},  // case counts
      {"", "", true},
  };
  // Each failure prints the pattern and the path.
  for (const glob_case& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(InputRules, ExcludePatternsMatchANameAnywhereOrAPathFromTheRoot) {
  struct exclude_case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // Patterns without '/' test the last component at any depth; patterns with '/' test the whole
  // path from the root.
  const exclude_case cases[] = {
      {"*.bak", "a.bak", true},
      {"*.bak", "deep/in/a.bak", true},
      {"tests", "tests", true},
      {"tests", "lib/tests", true},
      {"tests", "tests.lua", false},
      {"docs/*.md", "docs/a.md", true},
      {"docs/*.md", "x/docs/a.md", false},
      {"/docs", "docs", true},
      {"docs/**", "docs/a/b.md", true},
  };
  for (const exclude_case& c : cases)
    EXPECT_EQ(exclude_matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

TEST(InputRules, ModulesOfEntriesAndExcludedModules) {
  EXPECT_EQ(module_of_entry("a/b.lua"), "a.b");
  EXPECT_EQ(module_of_entry("a/b/init.lua"), "a.b");
  // "a/b-v2.dll" shows that a '-' stays in the module name; only a dot in the stem rejects a path.
  EXPECT_EQ(module_of_entry("a/b-v2.dll"), "a.b-v2");
  EXPECT_EQ(module_of_entry("main.lua"), "main");
  EXPECT_EQ(module_of_entry("data/words.txt"), "");
  EXPECT_EQ(module_of_entry("a.b/c.lua"), "");  // no module name holds a dot of a folder

  // "app.commands.*" excludes only modules below the package, while "boom" excludes by exact name,
  // so "boomer" stays.
  const std::vector<std::string> excluded = {"app.commands.*", "boom"};
  EXPECT_TRUE(module_excluded(excluded, "boom"));
  EXPECT_TRUE(module_excluded(excluded, "app.commands.list"));
  EXPECT_TRUE(module_excluded(excluded, "app.commands.deep.x"));
  EXPECT_FALSE(module_excluded(excluded, "app.commands"));  // the package itself is no member
  EXPECT_FALSE(module_excluded(excluded, "app.commandsx"));
  EXPECT_FALSE(module_excluded(excluded, "boomer"));
}

TEST(InputRules, DefaultRulesLeaveOutVersionControlEditorAndOwnFiles) {
  struct default_case {
    const char* name;
    bool folder;
    bool left_out;
    left_out_reason why;
  };
  // The why column of rows that are not left out is never compared.
  const default_case cases[] = {
      {".git", true, true, left_out_reason::version_control},
      {".git", false, true, left_out_reason::version_control},  // a work tree's .git file
      {".hg", true, true, left_out_reason::version_control},
      {".svn", true, true, left_out_reason::version_control},
      {".hg", false, false, left_out_reason::version_control},
      {"main.lua~", false, true, left_out_reason::editor_file},
      {".#main.lua", false, true, left_out_reason::editor_file},
      {".main.lua.swp", false, true, left_out_reason::editor_file},
      {".app.exe.qirpack-123-0.tmp", false, true, left_out_reason::own_temporary},
      {".gitignore", false, false, left_out_reason::version_control},
      {".hidden", false, false, left_out_reason::version_control},
      {"git", true, false, left_out_reason::version_control},
  };
  for (const default_case& c : cases) {
    // why starts as output, a reason left_out_by_default never sets, so a stale value shows when
    // the function failed to set it.
    left_out_reason why = left_out_reason::output;
    EXPECT_EQ(left_out_by_default(c.name, c.folder, &why), c.left_out) << c.name;
    // The reason is checked only for rows left out, since the function sets why only then.
    if (c.left_out) EXPECT_EQ(why, c.why) << c.name;
  }
}

TEST(InputRules, TemporaryNamesReadBack) {
  // The process number written here is read back below, through the pid out-parameter.
  std::string name = temporary_name("app.exe", 4242, 3);
  EXPECT_EQ(name, ".app.exe.qirpack-4242-3.tmp");
  long pid = 0;
  EXPECT_TRUE(is_temporary_name(name, &pid));
  EXPECT_EQ(pid, 4242);
  // Rejected in order: no leading dot, an empty process number, an attempt that is not digits, no
  // base name before ".qirpack-", and a name that does not end in ".tmp".
  for (const char* other : {"app.exe.qirpack-1-0.tmp", ".app.exe.qirpack--0.tmp", ".app.exe.qirpack-1-x.tmp",
                            ".qirpack-1-0.tmp", ".app.exe.qirpack-1-0.tmpx"})
    EXPECT_FALSE(is_temporary_name(other)) << other;
}

}  // namespace
