/*
 * Tests open_rock_source and close_rock_source against folders, archives and rockspec files that
 * each test builds on disk in a fresh folder. A parameterised suite lays out a named source folder
 * holding rockspecs, and sometimes a debian/changelog, then checks which rockspec is taken or what
 * the refusal says. Other tests pack one tree as tar.gz, zip and a source rock with the tar, zip
 * and python3 commands, and check the unpacked root and that closing removes the scratch folder.
 * Every test calls close_rock_source after open_rock_source, even when opening failed.
 */
#include "tools/qirpack/rocks/rock_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Writes the smallest rockspec read_rockspec accepts: a package, the given version and a builtin
// build with no modules. The package is always "demo", whatever the file is named, which is why
// the rockspec-file test expects "demo" for a luasocket file.
void write_rockspec(const fs::path& file, const std::string& version) {
  write_text(file, "package = 'demo'\nversion = '" + version + "'\nbuild = { type = 'builtin', modules = {} }\n");
}

// One folder layout and its expected outcome; expected is compared exactly on success and searched
// for as a substring on error.
struct choice_case {
  const char* name;
  const char* folder;     // the source folder's own name
  const char* changelog;  // debian/changelog's first line, or nullptr
  std::vector<const char*> rockspecs;
  const char* expected;  // the rockspec taken (relative to the folder), or a part of the message
  bool error;
};

const choice_case choice_cases[] = {
    {"the_one_there_is", "lfs", nullptr, {"luafilesystem-scm-1.rockspec"}, "luafilesystem-scm-1.rockspec", false},
    {"the_version_in_the_folder_name",
     "luasocket-3.1.0",
     nullptr,
     {"luasocket-scm-3.rockspec", "rockspecs/luasocket-3.0rc1-2.rockspec", "rockspecs/luasocket-3.0.0-1.rockspec",
      "rockspecs/luasocket-3.1.0-1.rockspec"},
     "rockspecs/luasocket-3.1.0-1.rockspec",
     false},
    {"the_version_debian_gives",
     "src",
     "luasocket (3.1.0-1) unstable; urgency=medium",
     {"luasocket-scm-3.rockspec", "rockspecs/luasocket-3.0.0-1.rockspec", "rockspecs/luasocket-3.1.0-1.rockspec"},
     "rockspecs/luasocket-3.1.0-1.rockspec",
     false},
    {"a_repacked_debian_version",
     "src",
     "lua-cjson (2.1.0+dfsg-2.2) unstable; urgency=medium",
     {"lua-cjson-2.1.0-1.rockspec", "lua-cjson-2.1.0.6-1.rockspec"},
     "lua-cjson-2.1.0-1.rockspec",
     false},
    {"none_matches",
     "checkout",
     nullptr,
     {"luasocket-scm-3.rockspec", "rockspecs/luasocket-3.1.0-1.rockspec"},
     "holds 2 rockspecs (luasocket-scm-3.rockspec, rockspecs/luasocket-3.1.0-1.rockspec) and none of them matches "
     "the source's version (checkout): give the one to build, as --build-native ",
     true},
    {"two_match",
     "demo-1.0",
     nullptr,
     {"demo-1.0-1.rockspec", "rockspecs/demo-1.0-2.rockspec"},
     "and 2 of them match the source's version (demo-1.0)",
     true},
    {"no_rockspec", "lua-lpeg", nullptr, {}, "holds no rockspec", true},
};

class RockspecChoice : public ::testing::TestWithParam<choice_case> {};

TEST_P(RockspecChoice, TakesTheSourcesOwnVersionOrNamesThem) {
  const choice_case& c = GetParam();
  // The layout goes one level below the fresh test folder because the source folder's own name
  // (e.g. luasocket-3.1.0) is the version open_rock_source matches against.
  fs::path dir = fresh_test_dir(std::string("rock_choice_") + c.name) / c.folder;
  // Made for every case so that entries like "rockspecs/x.rockspec" can be written; an empty
  // rockspecs folder leaves the choice unchanged, as the_one_there_is shows.
  fs::create_directories(dir / "rockspecs");
  if (c.changelog) {
    fs::create_directories(dir / "debian");
    // A first line, a blank line and one bullet, which is enough of the changelog layout for its
    // first line to be read.
    write_text(dir / "debian" / "changelog", std::string(c.changelog) + "\n\n  * text\n");
  }
  for (const char* r : c.rockspecs) {
    // The version its name gives: the last two parts of "name-version-revision".
    std::string stem = fs::path(r).stem().string();
    size_t revision = stem.rfind('-');
    write_rockspec(dir / r, stem.substr(stem.rfind('-', revision - 1) + 1));
  }
  rock_source source;
  std::string err;
  int rc = open_rock_source(dir.string(), &source, &err);
  if (c.error) {
    EXPECT_EQ(rc, -1);
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
  } else {
    ASSERT_EQ(rc, 0) << err;
    // generic_string gives forward slashes, so "rockspecs/..." compares equal on Windows too.
    EXPECT_EQ(source.rockspec_file.lexically_relative(dir).generic_string(), c.expected);
    // For a folder source the root is the folder itself, even when the rockspec taken sits in its
    // rockspecs folder.
    EXPECT_EQ(source.root, dir);
  }
  close_rock_source(&source);
}

INSTANTIATE_TEST_SUITE_P(Cases, RockspecChoice, ::testing::ValuesIn(choice_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A rockspec in a folder named rockspecs and one at the top of the source both give the source
// folder as their root.
TEST(RockSourceFile, ARockspecInRockspecsStartsAtItsParent) {
  fs::path dir = fresh_test_dir("rock_file") / "luasocket-3.1.0";
  fs::create_directories(dir / "rockspecs");
  write_rockspec(dir / "rockspecs" / "luasocket-3.1.0-1.rockspec", "3.1.0-1");
  write_rockspec(dir / "demo-1.0-1.rockspec", "1.0-1");
  for (const auto& [file, root] : {std::pair{dir / "rockspecs" / "luasocket-3.1.0-1.rockspec", dir},
                                   std::pair{dir / "demo-1.0-1.rockspec", dir}}) {
    rock_source source;
    std::string err;
    ASSERT_EQ(open_rock_source(file.string(), &source, &err), 0) << err;
    EXPECT_EQ(source.root, root);
    EXPECT_EQ(source.spec.package, "demo");
    close_rock_source(&source);
  }
}

// A tree as an upstream tarball holds it: one folder with the rockspec and a source.
fs::path make_tree(const fs::path& base, const std::string& name) {
  fs::path tree = base / name;
  fs::create_directories(tree / "src");
  write_rockspec(tree / (name + "-1.rockspec"), "1.0-1");
  write_text(tree / "src" / "core.c", "int x;\n");
  return tree;
}

TEST(RockArchives, UnpackedIntoAScratchFolderThatCloseRemoves) {
  fs::path base = fresh_test_dir("rock_archives");
  make_tree(base, "demo-1.0");
  std::string output;
  ASSERT_EQ(run_command({"tar", "-C", base.string(), "-czf", (base / "demo-1.0.tar.gz").string(), "demo-1.0"}, &output),
            0)
      << output;
  // Run through a shell so that zip starts in base; the entries are then "demo-1.0/...", like the
  // tar entries.
  ASSERT_EQ(run_command({"sh", "-c", "cd '" + base.string() + "' && zip -qr demo-1.0.zip demo-1.0"}, &output), 0)
      << output;
  // A source rock: the rockspec beside the source's own archive.
  fs::create_directories(base / "rock");
  write_rockspec(base / "rock" / "demo-1.0-1.rockspec", "1.0-1");
  // The source rock holds the rockspec and the source's own tar.gz at its top, and
  // open_rock_source unpacks that inner archive in turn.
  fs::copy_file(base / "demo-1.0.tar.gz", base / "rock" / "demo-1.0.tar.gz");
  ASSERT_EQ(run_command({"sh", "-c", "cd '" + (base / "rock").string() + "' && zip -q ../demo-1.0-1.src.rock *"},
                        &output),
            0)
      << output;
  for (const char* archive : {"demo-1.0.tar.gz", "demo-1.0.zip", "demo-1.0-1.src.rock"}) {
    rock_source source;
    std::string err;
    ASSERT_EQ(open_rock_source((base / archive).string(), &source, &err), 0) << archive << ": " << err;
    // All three end at a folder named demo-1.0: the single folder of the tar.gz and zip, and the
    // folder unpacked from the source rock's inner archive.
    EXPECT_EQ(source.root.filename(), "demo-1.0") << archive;
    EXPECT_TRUE(fs::is_regular_file(source.root / "src" / "core.c")) << archive;
    EXPECT_EQ(source.spec.version, "1.0-1");
    // Kept in a local so the folder can be looked for after close_rock_source has run.
    fs::path scratch = source.scratch;
    ASSERT_FALSE(scratch.empty());
    close_rock_source(&source);
    EXPECT_FALSE(fs::exists(scratch)) << archive;
  }
}

TEST(RockArchives, AnEntryThatWouldLandOutsideIsRefused) {
  fs::path base = fresh_test_dir("rock_archive_escape");
  std::string output;
  // Builds the archive through Python's tarfile, which writes the entry name
  // "evil-1.0/../../escaped.txt" as given, one the tar command would not produce from a tree.
  std::string script =
      "import io, tarfile\n"
      "with tarfile.open('" +
      (base / "evil-1.0.tar.gz").string() +
      "', 'w:gz') as t:\n"
      "    for name, data in (('evil-1.0/evil-1.0-1.rockspec', b\"package='p' version='1-1' build={}\"),\n"
      "                       ('evil-1.0/../../escaped.txt', b'x')):\n"
      "        info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))\n";
  ASSERT_EQ(run_command({"python3", "-c", script}, &output), 0) << output;
  rock_source source;
  std::string err;
  EXPECT_EQ(open_rock_source((base / "evil-1.0.tar.gz").string(), &source, &err), -1);
  EXPECT_NE(err.find("cannot be unpacked safely"), std::string::npos) << err;
  close_rock_source(&source);
  // The escaping entry must not have been written outside the scratch folder either.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "escaped.txt"));
}

TEST(RockArchives, ARockspecThatDoesNotRunIsRefusedWithLuasMessage) {
  fs::path dir = fresh_test_dir("rock_refused") / "demo-1.0";
  fs::create_directories(dir);
  fs::path marker = dir / "ran";
  // Runs os.execute if the environment held os; the marker file shows whether any command ran.
  write_text(dir / "demo-1.0-1.rockspec", "os.execute('touch " + marker.string() + "')\n");
  rock_source source;
  std::string err;
  EXPECT_EQ(open_rock_source(dir.string(), &source, &err), -1);
  EXPECT_NE(err.find("refused: demo-1.0-1.rockspec:1: attempt to index a nil value (global 'os')"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
