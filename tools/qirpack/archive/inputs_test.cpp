#include "tools/qirpack/archive/inputs.h"

#include <gtest/gtest.h>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> names_of(const std::vector<input_entry>& entries) {
  std::vector<std::string> names;
  for (const input_entry& e : entries) names.push_back(e.name);
  return names;
}

TEST(CheckEntryName, AcceptsPlainRelativeNamesOnly) {
  struct name_case {
    std::string name;
    bool safe;
  };
  const name_case cases[] = {
      {"main.lua", true},
      {"lib/util.lua", true},
      {"a/b/c/d.txt", true},
      {".hidden", true},
      {"..data", true},
      {"caf\xc3\xa9.lua", true},
      {"", false},
      {"/etc/passwd", false},
      {"..", false},
      {"../x", false},
      {"a/../../x", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {"..\\evil.lua", false},
      {"dir\\file", false},
      {"C:evil", false},
      {"C:/evil", false},
      {"file.lua:stream", false},
      {"tab\there", false},
      {"x\x7f", false},
      {"trailing.", false},
      {"trailing ", false},
      {"...", false},
  };
  for (const name_case& c : cases) {
    std::string err;
    EXPECT_EQ(check_entry_name(c.name, &err), c.safe ? 0 : -1) << '"' << c.name << '"';
    if (!c.safe) {
      EXPECT_NE(err.find("unsafe archive name"), std::string::npos) << err;
    }
  }
}

TEST(CollectInputs, DirectoriesRecurseRelativeFilesUseBaseNameSorted) {
  fs::path dir = fresh_test_dir("collect_basic");
  write_text(dir / "app/main.lua", "print(1)");
  write_text(dir / "app/lib/util.lua", "return {}");
  write_text(dir / "app/lib/deep/x.dat", "x");
  write_text(dir / "app/B.txt", "b");
  fs::create_directories(dir / "app/empty");
  write_text(dir / "other/extra.lua", "e");

  std::vector<input_entry> entries;
  std::string err;
  ASSERT_EQ(collect_inputs({(dir / "app/").string(), (dir / "other/extra.lua").string()}, &entries, &err), 0) << err;
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"B.txt", "extra.lua", "lib/deep/x.dat", "lib/util.lua", "main.lua"}));
  for (const input_entry& e : entries)
    if (e.name == "lib/util.lua") {
      EXPECT_EQ(e.source, dir / "app/lib/util.lua");
    }
}

TEST(CollectInputs, RefusesWhatCouldEscapeOrCollide) {
  fs::path dir = fresh_test_dir("collect_refuse");
  write_text(dir / "outside/secret.txt", "secret");

  // A link that leads back up into the directory being packed, and one into another
  // argument directory.
  write_text(dir / "cycle/main.lua", "m");
  fs::create_directory_symlink("..", dir / "cycle/up");
  write_text(dir / "cross/main2.lua", "m");
  fs::create_directory_symlink(dir / "outside", dir / "cross/out");
  // A link that leads nowhere.
  write_text(dir / "dangling/main.lua", "m");
  fs::create_symlink(dir / "no-such-file", dir / "dangling/gone.lua");
  // A file name that Windows would read as "..\evil.lua".
  write_text(dir / "backslash/..\\evil.lua", "e");
  // Two inputs giving one name, also when they differ only in letter case.
  write_text(dir / "dup1/main.lua", "1");
  write_text(dir / "dup2/main.lua", "2");
  write_text(dir / "dup3/MAIN.lua", "3");
  fs::create_directories(dir / "empty");

  struct refuse_case {
    std::vector<std::string> args;
    const char* reason;
  };
  const refuse_case cases[] = {
      {{(dir / "cycle").string()}, "cycle/up: symbolic link leads into"},
      {{(dir / "cross").string(), (dir / "outside").string()}, "cross/out: symbolic link leads into"},
      {{(dir / "dangling").string()}, "gone.lua: is a symbolic link that leads nowhere"},
      {{(dir / "dup1").string() + "=../up"}, "unsafe archive name"},
      {{"=lib"}, "no file or directory before '='"},
      {{(dir / "backslash").string()}, "unsafe archive name"},
      {{(dir / "dup1").string(), (dir / "dup2").string()}, "duplicate archive name \"main.lua\""},
      {{(dir / "dup1").string(), (dir / "dup3").string()}, "duplicate archive name"},
      {{(dir / "dup1/main.lua").string(), (dir / "dup2/main.lua").string()}, "duplicate"},
      {{(dir / "empty").string()}, "no files to pack"},
      {{(dir / "missing").string()}, "no such file"},
      {{"/dev/null"}, "not a regular file"},
  };
  for (const refuse_case& c : cases) {
    std::vector<input_entry> entries;
    std::string err;
    EXPECT_EQ(collect_inputs(c.args, &entries, &err), -1) << c.args[0];
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.args[0] << ": " << err;
  }
}

TEST(CollectInputs, FollowsLinksUnderTheirOwnNamesAndPlacesArguments) {
  fs::path dir = fresh_test_dir("collect_links");
  // As a package manager lays them out: version folders of links to shared files.
  write_text(dir / "shared/pl/List.lua", "list");
  write_text(dir / "shared/pl/utils.lua", "utils");
  fs::create_directories(dir / "tree/pl");
  fs::create_symlink("../../shared/pl/List.lua", dir / "tree/pl/List.lua");
  fs::create_symlink("../../shared/pl/utils.lua", dir / "tree/pl/utils.lua");
  write_text(dir / "app/main.lua", "main");
  fs::create_directory_symlink("../shared", dir / "app/vendor");  // a link to a folder
  fs::create_symlink("main.lua", dir / "app/again.lua");          // a link to a file
  fs::create_symlink(dir / "shared/pl/List.lua", dir / "List-link.lua");
  write_text(dir / "conf/app.ini", "ini");

  std::vector<input_entry> entries;
  std::string err;
  ASSERT_EQ(collect_inputs({(dir / "app").string(), (dir / "tree/pl").string() + "=pl",
                            (dir / "tree/pl").string() + "=vendor/x/",
                            (dir / "conf/app.ini").string() + "=etc/settings.ini",
                            (dir / "conf/app.ini").string() + "=etc/", (dir / "List-link.lua").string()},
                           &entries, &err),
            0)
      << err;
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"List-link.lua", "again.lua", "etc/app.ini", "etc/settings.ini", "main.lua",
                                      "pl/List.lua", "pl/utils.lua", "vendor/pl/List.lua", "vendor/pl/utils.lua",
                                      "vendor/x/List.lua", "vendor/x/utils.lua"}));
  for (const input_entry& e : entries) {
    std::vector<uint8_t> bytes = read_bytes(e.source);
    std::string text(bytes.begin(), bytes.end());
    if (e.name.find("List") != std::string::npos) {
      EXPECT_EQ(text, "list") << e.name;
    }
    if (e.name == "again.lua") {
      EXPECT_EQ(text, "main");
    }
  }
  // A directory link given as the argument itself is walked too.
  ASSERT_EQ(collect_inputs({(dir / "app/vendor").string() + "/"}, &entries, &err), 0) << err;
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{"pl/List.lua", "pl/utils.lua"}));
}

}  // namespace
