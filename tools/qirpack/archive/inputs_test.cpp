/*
 * Tests for turning command-line inputs into archive entries: the accept and refuse table of
 * check_entry_name, the naming rules of file_argument_name, and collect_inputs run over small
 * trees that each test builds in its own fresh_test_dir and fills with write_text and symbolic
 * links. The collect_inputs tests cover recursion and sorting, refusals, links, SOURCE=PLACE
 * placement, what folder inputs leave out and why, the output file, glob patterns and the 4 GiB
 * limit. The glob test changes the process's current folder and puts it back before any ASSERT,
 * because a failing ASSERT returns at once and would leave later tests running in the wrong
 * folder.
 */
#include "tools/qirpack/archive/inputs.h"

#include <gtest/gtest.h>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Keeps the entries' order, so comparing with a sorted expected list checks both which names were
// collected and that collect_inputs sorted them.
std::vector<std::string> names_of(const std::vector<input_entry>& entries) {
  std::vector<std::string> names;
  for (const input_entry& e : entries) names.push_back(e.name);
  return names;
}

// Only whole "." or ".." components are refused, so ".hidden" and "..data" pass while "..." fails
// for ending in a dot. A name with non-ASCII UTF-8 bytes is accepted. Every refused name must also
// give a message containing "unsafe archive name".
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
    // The quoted name in the failure output shows which case went wrong, including the empty one.
    EXPECT_EQ(check_entry_name(c.name, &err), c.safe ? 0 : -1) << '"' << c.name << '"';
    if (!c.safe) {
      EXPECT_NE(err.find("unsafe archive name"), std::string::npos) << err;
    }
  }
}

// The trailing '/' on "app/" still names its files relative to app. The empty folder contributes
// nothing. The expected list puts "B.txt" before "extra.lua" because a capital sorts before lower
// case in byte order.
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
  // An entry's source stays the real file path, which read_entry later reads from.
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
  // "up" leads to "..", which is the cycle folder itself, already being packed, so walking it
  // would loop.
  fs::create_directory_symlink("..", dir / "cycle/up");
  write_text(dir / "cross/main2.lua", "m");
  // "out" leads to outside, which is itself an argument in the second case, so its files would be
  // packed twice.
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
  // "=../up" is refused as an unsafe place and "=lib" for having no source. dup1 and dup3 collide
  // only once case is folded. Two file arguments both named main.lua both go to the root.
  // /dev/null is a device, not a regular file.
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
    // The first argument labels the case in failure messages.
    EXPECT_EQ(collect_inputs(c.args, &entries, &err), -1) << c.args[0];
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.args[0] << ": " << err;
  }
}

// The same folder given twice with different places gives two copies: "=pl" names the folder, and
// "=vendor/x/" puts its files under vendor/x. A file given "=etc/settings.ini" is renamed, while
// "=etc/" keeps its base name inside etc.
TEST(CollectInputs, FollowsLinksUnderTheirOwnNamesAndPlacesArguments) {
  fs::path dir = fresh_test_dir("collect_links");
  // As a package manager lays them out: version folders of links to shared files.
  write_text(dir / "shared/pl/List.lua", "list");
  write_text(dir / "shared/pl/utils.lua", "utils");
  fs::create_directories(dir / "tree/pl");
  fs::create_symlink("../../shared/pl/List.lua", dir / "tree/pl/List.lua");
  fs::create_symlink("../../shared/pl/utils.lua", dir / "tree/pl/utils.lua");
  write_text(dir / "app/main.lua", "main");
  // vendor leads outside app and into no folder being packed, so it is walked and its files appear
  // as vendor/pl/....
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
  // Reading each source shows that link entries carry the target's bytes: every List name reads
  // "list", and again.lua reads main.lua's "main".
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

// What a folder input leaves out, as a user expects of a project in a git checkout
// edited with vim and emacs: each item counted with its reason, nothing else lost.
TEST(CollectInputs, FolderInputsLeaveOutWhatIsNoPartOfTheProgram) {
  // Default rules drop version-control folders, editor backups, swap and lock files, and a killed
  // pack's temporary file. --exclude "tests" and "*.bak" match archive paths. "app.commands.*"
  // drops list.lua and boom.lua but keeps init.lua and notes.txt.
  fs::path dir = fresh_test_dir("collect_left_out");
  fs::path app = dir / "app";
  write_text(app / "main.lua", "require 'app.commands.list'");
  write_text(app / ".git/config", "[core]");
  write_text(app / ".git/objects/ab/cdef", "blob");
  write_text(app / "lib/.svn/entries", "12");
  write_text(app / "main.lua~", "backup");
  write_text(app / ".main.lua.swp", "swap");
  // This link leads nowhere, unlike gone.lua in the refusal test, yet it is left out rather than
  // refused.
  fs::create_symlink("joe@host.1234:1700000000", app / ".#main.lua");  // emacs' lock: a link to nowhere
  write_text(app / ".app.exe.qirpack-99999-0.tmp", "a killed pack's");
  write_text(app / "app/commands/list.lua", "return 1");
  write_text(app / "app/commands/boom.lua", "return 2");
  write_text(app / "app/commands/init.lua", "return 3");
  write_text(app / "app/commands/notes.txt", "not a module");
  write_text(app / "tests/a_spec.lua", "spec");
  write_text(app / "lib/util.lua", "return {}");
  write_text(app / "lib/util.lua.bak", "old");
  write_text(app / ".gitignore", "*.exe");

  // Fields in order: exclude patterns, excluded modules, and an empty output path.
  input_rules rules{{"tests", "*.bak"}, {"app.commands.*"}, {}};
  std::vector<input_entry> entries;
  std::vector<left_out_item> left_out;
  std::string err;
  ASSERT_EQ(collect_inputs({app.string()}, rules, &entries, &left_out, &err), 0) << err;
  EXPECT_EQ(names_of(entries), (std::vector<std::string>{".gitignore", "app/commands/init.lua",
                                                         "app/commands/notes.txt", "lib/util.lua", "main.lua"}));
  std::vector<std::string> left;
  // The '/' marks folders: .git and lib/.svn are each reported once as a whole folder, with none
  // of their files listed.
  for (const left_out_item& item : left_out) left.push_back(item.path + (item.folder ? "/" : ""));
  EXPECT_EQ(left, (std::vector<std::string>{".#main.lua", ".app.exe.qirpack-99999-0.tmp", ".git/", ".main.lua.swp",
                                            "app/commands/boom.lua", "app/commands/list.lua", "lib/.svn/",
                                            "lib/util.lua.bak", "main.lua~", "tests/"}));
  // Only the --exclude and --exclude-module reasons are checked here; the default rules' reasons
  // are not.
  for (const left_out_item& item : left_out) {
    if (item.path.starts_with("app/")) EXPECT_EQ(item.why, left_out_reason::exclude_module) << item.path;
    if (item.path == "tests" || item.path.ends_with(".bak")) EXPECT_EQ(item.why, left_out_reason::exclude) << item.path;
  }
  // Every entry a folder input gives records origin "folder" and the argument exactly as typed.
  for (const input_entry& e : entries) {
    EXPECT_EQ(e.origin, "folder") << e.name;
    EXPECT_EQ(e.by, app.string()) << e.name;
  }
}

// The output is never packed, also when a link in an input folder leads to it.
TEST(CollectInputs, TheOutputIsNeverPacked) {
  // Through the link app/dist, the output is reachable as the archive path "dist/app.exe". It is
  // left out with the reason output, and a size of one shows nothing else was dropped.
  fs::path dir = fresh_test_dir("collect_output");
  write_text(dir / "app/main.lua", "m");
  write_text(dir / "dist/app.exe", "an earlier output");
  fs::create_directory_symlink("../dist", dir / "app/dist");
  input_rules rules{{}, {}, dir / "dist/app.exe"};
  std::vector<input_entry> entries;
  std::vector<left_out_item> left_out;
  std::string err;
  ASSERT_EQ(collect_inputs({(dir / "app").string()}, rules, &entries, &left_out, &err), 0) << err;
  EXPECT_EQ(names_of(entries), std::vector<std::string>{"main.lua"});
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].path, "dist/app.exe");
  EXPECT_EQ(left_out[0].why, left_out_reason::output);
}

// "data/../words.txt" is normalized and stays inside the folder, so it becomes "words.txt".
// Absolute paths and paths that climb out keep only their base name. Only main.lua moves to the
// root: "p1/app/cli.lua" keeps its path.
TEST(FileArgumentName, RelativePathsInsideTheFolderKeepTheirPath) {
  struct name_case {
    const char* source;
    const char* name;
  };
  const name_case cases[] = {
      {"data/words.txt", "data/words.txt"}, {"./data/words.txt", "data/words.txt"}, {"data/../words.txt", "words.txt"},
      {"words.txt", "words.txt"},           {"../conf/app.ini", "app.ini"},         {"/etc/app.ini", "app.ini"},
      {"p1/main.lua", "main.lua"},  // the script the host runs goes to the root
      {"p1/app/cli.lua", "p1/app/cli.lua"},
  };
  for (const name_case& c : cases) EXPECT_EQ(file_argument_name(c.source), c.name) << c.source;
}

// Patterns that the shell did not expand (quoted, or on Windows) are expanded by qirpack:
// the files keep their relative path, a leading dot is matched only by a dot.
TEST(CollectInputs, ExpandsPatternsItself) {
  // The relative patterns resolve against dir once the current folder is changed. "**" reaches
  // deep/ and '?' matches one character. ".hidden.txt" is not matched by '*', and "=res/" puts the
  // csv under res.
  fs::path dir = fresh_test_dir("collect_globs");
  write_text(dir / "main.lua", "m");
  write_text(dir / "data/a.txt", "a");
  write_text(dir / "data/b.txt", "b");
  write_text(dir / "data/.hidden.txt", "h");
  write_text(dir / "data/c.csv", "c");
  write_text(dir / "data/deep/d.txt", "d");
  write_text(dir / "data/e.txt~", "backup");
  std::error_code ec;
  fs::path here = fs::current_path();
  // From here to the restore, no ASSERT may run, or the process would stay in dir.
  fs::current_path(dir);
  std::vector<input_entry> entries;
  std::string err;
  int rc = collect_inputs({"main.lua", "data/*.txt", "data/**/d.t?t", "data/*.csv=res/"}, &entries, &err);
  std::vector<std::string> expanded;
  int expand_rc = expand_input_glob("data/*.txt", &expanded, &err);
  std::string missing_err;
  std::vector<input_entry> none;
  // One pattern that matches nothing fails the whole call, even with a valid main.lua beside it.
  int missing_rc = collect_inputs({"main.lua", "nothing/*.txt"}, &none, &missing_err);
  std::vector<input_entry> with_backup;
  // "data/e*" matches only e.txt~, which the folder rules drop; the call still succeeds, with
  // main.lua alone.
  int backup_rc = collect_inputs({"main.lua", "data/e*"}, &with_backup, &err);
  fs::current_path(here);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_EQ(names_of(entries),
            (std::vector<std::string>{"data/a.txt", "data/b.txt", "data/deep/d.txt", "main.lua", "res/c.csv"}));
  ASSERT_EQ(expand_rc, 0);
  EXPECT_EQ(expanded, (std::vector<std::string>{"data/a.txt", "data/b.txt"}));
  EXPECT_EQ(missing_rc, -1);
  EXPECT_NE(missing_err.find("nothing/*.txt: no file or folder matches"), std::string::npos) << missing_err;
  // A pattern's matches follow the folder rules: an editor's backup stays out.
  ASSERT_EQ(backup_rc, 0);
  EXPECT_EQ(names_of(with_backup), std::vector<std::string>{"main.lua"});
}

// A file over the zip's 32-bit sizes is refused as it is collected, before any byte of
// it is read (a sparse file: no disk space, no time).
TEST(CollectInputs, RefusesAFileOf4GiBBeforeReadingIt) {
  // 0x100000000 is 4294967296, one byte past the largest 32-bit size of 4294967295. resize_file
  // makes the file without writing its bytes, so the refusal must come from the size seen at
  // collection, not from reading the file.
  fs::path dir = fresh_test_dir("collect_huge");
  write_text(dir / "app/main.lua", "m");
  write_text(dir / "app/huge.bin", "");
  fs::resize_file(dir / "app/huge.bin", 0x100000000ull);
  std::vector<input_entry> entries;
  std::string err;
  EXPECT_EQ(collect_inputs({(dir / "app").string()}, &entries, &err), -1);
  EXPECT_NE(err.find("huge.bin: 4294967296 bytes, and a zip entry without zip64 extensions holds less than 4 GiB"),
            std::string::npos)
      << err;
}

}  // namespace
