// Removal after the run, end to end: the interpreter fills its private directory
// (PROBE_ACTIONS) and the test looks at what is left once the launcher has exited.
#include "tests/harness/e2e_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Nested directories, dot-named entries, an empty directory and plain files.
const char* const fill_actions =
    "mkdir:a;mkdir:a\\b;mkdir:a\\b\\c;write:a\\b\\c\\deep.txt;write:a\\b\\mid.txt;write:a\\f.txt;"
    "mkdir:.cache;write:.cache\\x;write:..x;mkdir:..d;write:..d\\.y;mkdir:empty;write:top.txt";
const std::vector<std::string> filled = {"a\\b\\c\\deep.txt", "a\\b\\mid.txt", "a\\f.txt", ".cache\\x", "..x",
                                         "..d\\.y",           "empty",         "top.txt"};

struct mode_case {
  const char* name;
  std::vector<std::pair<std::string, std::string>> env;  // "{preset}" replaced
  bool removed;
};

const std::vector<mode_case> mode_cases = {
    {"clean_mode", {{"QIR_GLOBAL_CLEAN", "1"}}, true},
    {"cache_mode", {}, false},
    {"cache_mode_global_clean_0", {{"QIR_GLOBAL_CLEAN", "0"}}, false},
    {"global_temp_with_global_clean", {{"QIR_GLOBAL_TEMP", "{preset}"}, {"QIR_GLOBAL_CLEAN", "1"}}, false},
};

TEST(CleanRemoval, OnlyACleanModeRunRemovesItsDirectory) {
  for (const mode_case& c : mode_cases) {
    SCOPED_TRACE(c.name);
    scratch s = make_scratch(c.name);
    std::string preset_dir = s.dir + "\\preset";
    for (auto [name, value] : c.env) env_put(&s.env, name, value == "{preset}" ? preset_dir : value);
    env_put(&s.env, "PROBE_ACTIONS", fill_actions);
    env_put(&s.env, "PROBE_EXIT", "7");

    launch l = run_launcher(probe_launcher(), {}, s);
    ASSERT_TRUE(l.report.valid) << describe(l);
    ASSERT_FALSE(l.private_dir.empty());
    // Removal never changes the status, and stays silent.
    EXPECT_EQ(l.run.exit_code, 7u);
    EXPECT_EQ(l.run.err, "probe err\n");

    if (c.removed) {
      EXPECT_FALSE(path_exists(l.private_dir)) << l.private_dir;
      // The base directory stays, and nothing else was left in it.
      EXPECT_TRUE(is_directory(parent_of(l.private_dir)));
      EXPECT_TRUE(list_dir(parent_of(l.private_dir)).empty());
    } else {
      // Everything the interpreter wrote, and the payload, is still there.
      for (const std::string& f : filled) EXPECT_TRUE(path_exists(l.private_dir + "\\" + f)) << f;
      EXPECT_TRUE(path_exists(l.private_dir + "\\qirl_probe.exe"));
      for (const std::string& lib : probe_library_names()) EXPECT_TRUE(path_exists(l.private_dir + "\\" + lib));
    }
  }
}

// A file that resists its 11 attempts stays, with the directories above it; all else goes.
struct stuck_case {
  const char* name;
  const char* stuck_actions;
  const char* file;
};

const std::vector<stuck_case> stuck_cases = {
    {"read_only", "readonly:keep\\sub\\stuck.txt", "stuck.txt"},
    // The probe's holder process keeps the file open, without delete sharing, after the
    // probe has exited: long enough for the launcher's removal to meet it.
    {"held_open", "write:keep\\sub\\stuck.txt;hold:keep\\sub\\stuck.txt:10000", "stuck.txt"},
};

// Waits until the holder has let go of the file and ended, then removes the file.
void remove_when_released(const std::string& path) {
  EXPECT_TRUE(wait_for_test_processes(60000));
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

TEST(CleanRemoval, StuckFileStaysWithItsDirectoriesOnly) {
  for (const stuck_case& c : stuck_cases) {
    SCOPED_TRACE(c.name);
    scratch s = make_scratch(c.name);
    env_put(&s.env, "QIR_GLOBAL_CLEAN", "1");
    env_put(&s.env, "PROBE_ACTIONS",
            std::string(fill_actions) + ";mkdir:keep;mkdir:keep\\sub;" + c.stuck_actions +
                ";write:keep\\other.txt;write:keep\\sub\\beside.txt;mkdir:keep\\sub\\d");

    launch l = run_launcher(probe_launcher(), {}, s);
    ASSERT_TRUE(l.report.valid) << describe(l);
    EXPECT_EQ(l.run.err, "probe err\n");
    std::string dir = l.private_dir;
    std::string stuck = dir + "\\keep\\sub\\" + c.file;
    EXPECT_TRUE(is_temp_dir_of(dir, s.tmpdir, tag_seen(l.report))) << dir;

    EXPECT_TRUE(path_exists(stuck));
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"keep"});
    EXPECT_EQ(list_dir(dir + "\\keep"), std::vector<std::string>{"sub"});
    EXPECT_EQ(list_dir(dir + "\\keep\\sub"), std::vector<std::string>{c.file});
    remove_when_released(stuck);
  }
}

}  // namespace
