// A warm start: every file is present with its size, so nothing is written, moved or
// stamped. The windowed launcher shows stamping: a fresh interpreter gets subsystem 2.
#include "tests/cache/cache_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string windowed_name = "windowed-launcher-warm-start-test_______";

struct warm_setup {
  std::string case_dir, root, cache, launcher;
  std::vector<std::string> env;
};

warm_setup prepare(const std::string& label) {
  warm_setup s;
  s.case_dir = scratch(label);
  s.root = join(s.case_dir, "root");
  CreateDirectoryA(s.root.c_str(), nullptr);
  s.cache = join(base_dir_of(s.root), "cache-" + windowed_name);
  s.launcher = fixture("windowed.exe");
  s.env = launcher_env(join(s.case_dir, "report.txt"), s.root);
  env_put(&s.env, "PROBE_EXIT", "5");
  return s;
}

struct snapshot_entry {
  std::string name, bytes;
  file_stamp stamp;
};

std::vector<snapshot_entry> snapshot(const std::string& dir) {
  std::vector<snapshot_entry> all;
  std::vector<std::string> names = list_dir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    snapshot_entry e;
    e.name = name;
    read_file(join(dir, name), &e.bytes);
    e.stamp = stamp_of(join(dir, name));
    all.push_back(e);
  }
  return all;
}

// Every file of before is still there, with the same bytes, time and identity.
void expect_untouched(const std::vector<snapshot_entry>& before, const std::string& dir) {
  std::vector<snapshot_entry> after = snapshot(dir);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); i++) {
    SCOPED_TRACE(before[i].name);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_TRUE(after[i].bytes == before[i].bytes);
    ASSERT_TRUE(after[i].stamp.valid);
    EXPECT_EQ(after[i].stamp.write_time, before[i].stamp.write_time);
    EXPECT_EQ(after[i].stamp.file_id, before[i].stamp.file_id);
  }
}

TEST(WarmStart, SecondRunWritesNothingAndDoesNotStamp) {
  warm_setup s = prepare("warm-second-run");
  ASSERT_TRUE(path_exists(s.launcher)) << "run through cache_e2e.sh";

  launch first = run_launcher(s.launcher, {}, s.env);
  ASSERT_EQ(first.result.exit_code, 5u) << first.result.err;
  std::vector<cache_file> expected = expected_cache(s.launcher);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(subsystem_of(expected[0].bytes), 2) << "the windowed launcher's subsystem";
  ASSERT_EQ(cache_differences(s.cache, expected), "");  // the first run stamped 2

  // Console again, same size: a stamping run would make it 2 once more.
  std::string interpreter = join(s.cache, expected[0].name);
  ASSERT_TRUE(write_subsystem_in_file(interpreter, 3));
  for (const std::string& name : list_dir(s.cache)) {
    ASSERT_TRUE(age_file(join(s.cache, name)));
  }
  std::vector<snapshot_entry> before = snapshot(s.cache);

  launch second = run_launcher(s.launcher, {}, s.env);
  EXPECT_EQ(second.result.exit_code, 5u) << second.result.err;
  ASSERT_TRUE(second.report.valid);
  EXPECT_TRUE(same_path(module_dir(second.report), s.cache));
  expect_untouched(before, s.cache);
  std::string bytes;
  ASSERT_TRUE(read_file(interpreter, &bytes));
  EXPECT_EQ(subsystem_of(bytes), 3) << "stamped on a warm start";
  EXPECT_EQ(list_dir(base_dir_of(s.root)), std::vector<std::string>{"cache-" + windowed_name});
}

// Presence is decided by size alone: other bytes of the right length stay as they are.
TEST(WarmStart, RightSizeOtherContentIsLeftAlone) {
  warm_setup s = prepare("warm-other-content");
  ASSERT_TRUE(path_exists(s.launcher)) << "run through cache_e2e.sh";
  std::vector<cache_file> expected = expected_cache(s.launcher);
  ASSERT_FALSE(expected.empty());
  CreateDirectoryA(base_dir_of(s.root).c_str(), nullptr);
  ASSERT_TRUE(CreateDirectoryA(s.cache.c_str(), nullptr));

  // The interpreter must still run: change a byte of its DOS stub and keep subsystem 3.
  // The libraries are never loaded by this run: any bytes will do.
  for (size_t i = 0; i < expected.size(); i++) {
    std::string bytes = expected[i].bytes;
    if (i == 0) {
      bytes[0x4E] = static_cast<char>(bytes[0x4E] ^ 0x20);
      long at = subsystem_offset(bytes);
      ASSERT_GE(at, 0);
      bytes[at] = 3;
      bytes[at + 1] = 0;
    } else {
      bytes.assign(bytes.size(), 'Z');
    }
    std::string path = join(s.cache, expected[i].name);
    ASSERT_TRUE(write_file(path, bytes));
    ASSERT_TRUE(age_file(path));
  }
  std::vector<snapshot_entry> before = snapshot(s.cache);

  launch l = run_launcher(s.launcher, {}, s.env);
  EXPECT_EQ(l.result.exit_code, 5u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  EXPECT_TRUE(same_path(module_dir(l.report), s.cache));
  expect_untouched(before, s.cache);
}

}  // namespace
