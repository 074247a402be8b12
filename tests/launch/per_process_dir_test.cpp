// The per-process directory (clean mode): temp-<pid>, and temp-<pid>-1, -2 ... when
// earlier names are taken.
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// One layout of names occupied before the launcher runs, and the suffix its per-process directory
// must then get.
struct taken_row {
  const char* title;
  int directories;  // temp-<pid>, temp-<pid>-1, ... made before the launcher starts
  bool file;        // a file, not a directory, holds the last taken name
  const char* expected_suffix;
};

void PrintTo(const taken_row& row, std::ostream* os) { *os << row.title; }

const taken_row taken_rows[] = {
    {"free", 0, false, ""},
    {"first_taken", 1, false, "-1"},
    {"two_taken", 2, false, "-2"},
    {"taken_by_a_file", 1, true, "-1"},
};

// retry 0 is the plain name, later retries append "-n"; e.g. pid 1234, retry 2 gives
// base\temp-1234-2.
std::string taken_name(const std::string& base, unsigned long pid, int retry) {
  std::string name = base + "\\temp-" + std::to_string(pid);
  if (retry > 0) {
    name += '-';
    name += std::to_string(retry);
  }
  return name;
}

class PerProcessDir : public testing::TestWithParam<taken_row> {};

TEST_P(PerProcessDir, NextFreeName) {
  const taken_row& row = GetParam();
  launch_case c = make_case();
  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");
  // The base directory is made in advance so that the taken names can be placed inside it.
  std::string base = base_dir(c.root, "6a6f65");
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));

  unsigned long launcher_pid = 0;
  // The callback already knows the launcher's pid, so names built from that pid can be occupied
  // before the launcher looks for one.
  run_result r = run_prepared(probe_launcher(), {}, c.options(), [&](unsigned long pid) {
    launcher_pid = pid;
    for (int i = 0; i < row.directories; i++) {
      std::string name = taken_name(base, pid, i);
      // In taken_by_a_file the only taken name, temp-<pid>, is a plain file, and the launcher
      // still moves on to -1.
      if (row.file && i == row.directories - 1)
        write_file(name, "taken");
      else
        CreateDirectoryA(name.c_str(), nullptr);
    }
  });
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  // E.g. two_taken with pid 1234: temp-1234 and temp-1234-1 exist, so QIR_TEMP is
  // base\temp-1234-2.
  std::string expected = base + "\\temp-" + std::to_string(launcher_pid) + row.expected_suffix;
  EXPECT_EQ(env_value(report, "QIR_TEMP"), expected);
  EXPECT_EQ(env_value(report, "QIR_CLEAN"), "1");
  EXPECT_EQ(report.module_path, expected + "\\qirl_probe.exe");
  // The names that were taken before are left as they were.
  for (int i = 0; i < row.directories; i++) {
    std::string name = taken_name(base, launcher_pid, i);
    EXPECT_TRUE(path_exists(name)) << name;
    // Taken directories must stay empty, so the launcher wrote nothing into them; the file stands
    // as it was written.
    if (!(row.file && i == row.directories - 1)) {
      EXPECT_TRUE(list_dir(name).empty()) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PerProcessDir, testing::ValuesIn(taken_rows),
                         [](const testing::TestParamInfo<taken_row>& info) { return info.param.title; });

}  // namespace
