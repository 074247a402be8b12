/*
 * Checks the name helpers and the qir-deps.txt parser on fixed cases: entry and root names from
 * dotted module names, luaopen_ names split at a hyphen, case-insensitive .dll detection, and
 * accepted and refused dependency lists.
 */
#include "host/native_names.h"

#include <gtest/gtest.h>

namespace {

TEST(NativeNames, EntriesFollowTheDotsOfTheModuleName) {
  struct {
    const char* name;
    const char* entry;
    const char* root;
  } cases[] = {
      {"lfs", "lfs.dll", ""},          {"a.b", "a/b.dll", "a.dll"},
      {"a.b.c", "a/b/c.dll", "a.dll"}, {"a.b-v2.1", "a/b-v2/1.dll", "a.dll"},
      {"x-y", "x-y.dll", ""},
  };
  // In "a.b-v2.1" every dot becomes a folder, even after the hyphen, while the root is only the
  // text before the first dot.
  for (const auto& c : cases) {
    EXPECT_EQ(native_module_entry(c.name), c.entry) << c.name;
    EXPECT_EQ(native_root_entry(c.name), c.root) << c.name;
  }
}

TEST(NativeNames, OpenFunctionsDropWhatFollowsAHyphenFirst) {
  using list = std::vector<std::string>;
  EXPECT_EQ(native_open_functions("lfs"), list{"luaopen_lfs"});
  EXPECT_EQ(native_open_functions("a.b.c"), list{"luaopen_a_b_c"});
  EXPECT_EQ(native_open_functions("a.b.c-v2.1"), (list{"luaopen_a_b_c", "luaopen_v2_1"}));
  // A trailing hyphen leaves an empty second part, so the bare prefix luaopen_ is still listed.
  EXPECT_EQ(native_open_functions("mod-"), (list{"luaopen_mod", "luaopen_"}));
}

TEST(NativeNames, DllNamesInAnyCase) {
  EXPECT_TRUE(is_dll_name("a/b.dll"));
  EXPECT_TRUE(is_dll_name("X.DLL"));
  // This name has exactly four characters, not more than four, so it is refused.
  EXPECT_FALSE(is_dll_name(".dll"));
  EXPECT_FALSE(is_dll_name("a.dll.txt"));
  EXPECT_FALSE(is_dll_name("adll"));
}

TEST(NativeDeps, ReadsRootAndLibEntriesSkippingCommentsAndBlanks) {
  std::vector<native_dependency> deps;
  std::string err;
  // Trimming turns "  lib/zlib1.dll \r" into lib/zlib1.dll and the tab-only line into a blank one.
  // The comment and blank lines yield nothing, which leaves two entries.
  ASSERT_EQ(parse_native_deps("# DLLs the modules import\r\n\n  lib/zlib1.dll \r\nfoo.DLL\n\t\n", &deps, &err), 0)
      << err;
  ASSERT_EQ(deps.size(), 2u);
  EXPECT_EQ(deps[0].entry, "lib/zlib1.dll");
  EXPECT_EQ(deps[0].file, "zlib1.dll");
  EXPECT_EQ(deps[1].entry, "foo.DLL");
  EXPECT_EQ(deps[1].file, "foo.DLL");
  EXPECT_TRUE(is_native_dependency(deps, "lib/zlib1.dll"));
  // Lookup goes by the declared entry, so the stripped file name does not match.
  EXPECT_FALSE(is_native_dependency(deps, "zlib1.dll"));
  // Empty text still clears what the earlier call left in deps.
  ASSERT_EQ(parse_native_deps("", &deps, &err), 0);
  EXPECT_TRUE(deps.empty());
}

TEST(NativeDeps, RefusesWhatCannotBeWrittenBesideTheModules) {
  struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"a.dll\nsub/b.dll\n", "qir-deps.txt line 2: 'sub/b.dll' is not at the archive's root or directly in lib/"},
      {"lib/x/y.dll", "line 1: 'lib/x/y.dll' is not at the archive's root"},
      {"lib\\y.dll", "is not at the archive's root"},
      {"readme.txt", "line 1: 'readme.txt' is not a .dll"},
      {"lib/", "'lib/' is not a .dll"},
      {"lib/Z.dll\nz.DLL", "line 2: 'z.DLL' is written under the same name as 'lib/Z.dll'"},
  };
  for (const auto& c : cases) {
    std::vector<native_dependency> deps;
    std::string err;
    EXPECT_EQ(parse_native_deps(c.text, &deps, &err), -1) << c.text;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.text << " gave: " << err;
  }
}

}  // namespace
