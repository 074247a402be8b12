// The temp root: candidates in order, each skipped when it is missing, a file or not
// writable; none at all ends the run with 255 and no output; the user tag.
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

enum class kind { unset, empty, missing, file, readonly, good };

// The value that gives a temp-root variable the kind asked for.
std::string value_of(kind k, const launch_case& c, const std::string& label) {
  switch (k) {
    case kind::empty:
      return "";
    case kind::missing:
      return c.dir + "\\missing-" + label;
    case kind::file: {
      std::string path = c.dir + "\\file-" + label;
      write_file(path, "not a directory");
      return path;
    }
    case kind::readonly:
      return readonly_dir();
    case kind::good:
    case kind::unset:
      break;
  }
  std::string path = c.dir + "\\good-" + label;
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

// A WinDir whose "\temp" has the kind asked for.
std::string windir_of(kind k, const launch_case& c) {
  std::string windir = c.dir + "\\windir";
  CreateDirectoryA(windir.c_str(), nullptr);
  switch (k) {
    case kind::good:
      CreateDirectoryA((windir + "\\temp").c_str(), nullptr);
      break;
    case kind::file:
      write_file(windir + "\\temp", "not a directory");
      break;
    case kind::readonly:
      return readonly_windir();
    case kind::empty:
      return "";
    default:
      break;  // no temp inside
  }
  return windir;
}

const char* const variables[] = {"QIR_TMPDIR", "TMPDIR", "TEMPDIR", "TEMP", "TMP"};

struct candidate_row {
  const char* title;
  kind kinds[5];  // QIR_TMPDIR, TMPDIR, TEMPDIR, TEMP, TMP
  kind windir;
  int winner;  // index into variables, or 5 for WinDir\temp
};

void PrintTo(const candidate_row& row, std::ostream* os) { *os << row.title; }

const candidate_row candidate_rows[] = {
    {"first_of_all_good", {kind::good, kind::good, kind::good, kind::good, kind::good}, kind::good, 0},
    {"missing_skipped", {kind::missing, kind::good, kind::good, kind::good, kind::good}, kind::good, 1},
    {"file_and_readonly_skipped", {kind::file, kind::readonly, kind::good, kind::good, kind::good}, kind::good, 2},
    {"readonly_empty_missing_skipped",
     {kind::readonly, kind::empty, kind::missing, kind::good, kind::good},
     kind::good,
     3},
    {"empty_file_readonly_unset_skipped",
     {kind::empty, kind::file, kind::readonly, kind::unset, kind::good},
     kind::good,
     4},
    {"unset_missing_file_readonly_skipped",
     {kind::unset, kind::missing, kind::file, kind::readonly, kind::good},
     kind::good,
     4},
    {"windir_after_all_five", {kind::missing, kind::file, kind::readonly, kind::empty, kind::unset}, kind::good, 5},
    {"windir_after_five_others",
     {kind::file, kind::readonly, kind::missing, kind::file, kind::readonly},
     kind::good,
     5},
};

class TempRootCandidates : public testing::TestWithParam<candidate_row> {};

TEST_P(TempRootCandidates, FirstQualifyingCandidateIsTheRoot) {
  const candidate_row& row = GetParam();
  launch_case c = make_case();
  env_drop(&c.env, "QIR_TMPDIR");
  std::vector<std::string> values(5);
  for (int i = 0; i < 5; i++) {
    if (row.kinds[i] == kind::unset) continue;
    values[i] = value_of(row.kinds[i], c, variables[i]);
    env_put(&c.env, variables[i], values[i]);
  }
  std::string windir = windir_of(row.windir, c);
  env_put(&c.env, "WinDir", windir);
  std::string expected_root = row.winner < 5 ? values[row.winner] : windir + "\\temp";

  run_result r = run(probe_launcher(), {}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid) << r.err;
  std::string temp = env_value(report, "QIR_TEMP");
  EXPECT_TRUE(starts_with(temp, expected_root + "\\qir-6a6f65\\")) << temp;
  EXPECT_TRUE(is_directory(expected_root + "\\qir-6a6f65"));

  // No other good candidate was used.
  for (int i = 0; i < 5; i++) {
    if (row.kinds[i] == kind::good && i != row.winner) {
      EXPECT_TRUE(list_dir(values[i]).empty()) << variables[i];
    }
  }
  if (row.winner != 5) {
    EXPECT_TRUE(list_dir(windir + "\\temp").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TempRootCandidates, testing::ValuesIn(candidate_rows),
                         [](const testing::TestParamInfo<candidate_row>& info) { return info.param.title; });

// A candidate with one trailing backslash still qualifies, and is the root unchanged.
TEST(TempRoot, TrailingBackslashQualifies) {
  launch_case c = make_case();
  env_put(&c.env, "QIR_TMPDIR", c.root + "\\");
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  std::string temp = env_value(report, "QIR_TEMP");
  // Joined with one more backslash or without: both are allowed.
  EXPECT_TRUE(starts_with(temp, c.root + "\\qir-6a6f65\\") || starts_with(temp, c.root + "\\\\qir-6a6f65\\")) << temp;
  EXPECT_TRUE(is_directory(c.root + "\\qir-6a6f65"));
}

// The fixed candidates "\", "C:\TEMP" and "." are reached with every variable failing;
// the working directory's drive decides what "\" and "." are.
class FixedCandidates : public testing::Test {
 protected:
  void SetUp() override {
    c = make_case();
    env_drop(&c.env, "QIR_TMPDIR");
    env_put(&c.env, "QIR_TMPDIR", c.dir + "\\missing");
    env_put(&c.env, "TMPDIR", readonly_dir());
    env_put(&c.env, "TEMP", c.dir + "\\missing");
    env_put(&c.env, "WinDir", readonly_windir());
    remove_all("C:\\TEMP");  // the prefix has none of its own; a test may have left one
  }
  void TearDown() override { remove_all("C:\\TEMP"); }
  launch_case c;
};

TEST_F(FixedCandidates, RootOfCurrentDrive) {
  std::string base = writable_drive() + "\\qir-6a6f65";
  remove_all(base);
  run_options options = c.options();
  options.cwd = writable_drive() + "\\";
  run_result r = run(probe_launcher(), {}, options);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  // "\" already ends in a separator; the launcher adds none ("\\qir-" would be a share).
  EXPECT_TRUE(starts_with(env_value(report, "QIR_TEMP"), "\\qir-6a6f65\\")) << env_value(report, "QIR_TEMP");
  EXPECT_TRUE(is_directory(base));
  remove_all(base);
}

TEST_F(FixedCandidates, CTempWhenRootIsNotWritable) {
  ASSERT_TRUE(CreateDirectoryA("C:\\TEMP", nullptr));
  run_options options = c.options();
  options.cwd = readonly_drive() + "\\";
  run_result r = run(probe_launcher(), {}, options);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_TRUE(starts_with(env_value(report, "QIR_TEMP"), "C:\\TEMP\\qir-6a6f65\\")) << env_value(report, "QIR_TEMP");
  EXPECT_TRUE(is_directory("C:\\TEMP\\qir-6a6f65"));
}

TEST_F(FixedCandidates, CurrentDirectoryLast) {
  std::string base = readonly_drive_work() + "\\qir-6a6f65";
  remove_all(base);
  run_options options = c.options();
  options.cwd = readonly_drive_work();
  run_result r = run(probe_launcher(), {}, options);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_TRUE(starts_with(env_value(report, "QIR_TEMP"), ".\\qir-6a6f65\\")) << env_value(report, "QIR_TEMP");
  EXPECT_TRUE(is_directory(base));
  remove_all(base);
}

TEST_F(FixedCandidates, NoneQualifiesExits255Silently) {
  run_options options = c.options();
  options.cwd = readonly_drive() + "\\";
  run_result r = run(probe_launcher(), {"arg"}, options);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 255u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(path_exists(c.report));
}

// The user tag: USER, then USERNAME, then "SYSTEM"; every byte as two hex digits.
struct user_row {
  const char* title;
  const char* user;      // nullptr: unset
  const char* username;  // nullptr: unset
  const char* tag;
};

void PrintTo(const user_row& row, std::ostream* os) { *os << row.title; }

const user_row user_rows[] = {
    {"neither_set", nullptr, nullptr, "53595354454d"},
    {"both_empty", "", "", "53595354454d"},
    {"user_first", "joe", "ann", "6a6f65"},
    {"empty_user_gives_username", "", "ann", "616e6e"},
    {"username_alone_with_blank", nullptr, "Ann Lee", "416e6e204c6565"},
    // The harness speaks code page 1252 and the launcher UTF-8 (its manifest): "\xe9l\xff"
    // is "élÿ" and "\x80" is "€", whose tags are the hex of their UTF-8 bytes.
    {"high_bytes", "\xe9l\xff", nullptr, "c3a96cc3bf"},
    {"byte_0x80", "\x80", "ann", "e282ac"},
};

class UserTag : public testing::TestWithParam<user_row> {};

TEST_P(UserTag, BaseDirectoryIsNamedAfterTheUser) {
  const user_row& row = GetParam();
  launch_case c = make_case();
  env_drop(&c.env, "USER");
  if (row.user) env_put(&c.env, "USER", row.user);
  if (row.username) env_put(&c.env, "USERNAME", row.username);
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  std::string base = c.root + "\\qir-" + row.tag;
  EXPECT_TRUE(starts_with(env_value(report, "QIR_TEMP"), base + "\\")) << env_value(report, "QIR_TEMP");
  EXPECT_EQ(list_dir(c.root), std::vector<std::string>{std::string("qir-") + row.tag});
}

INSTANTIATE_TEST_SUITE_P(Table, UserTag, testing::ValuesIn(user_rows),
                         [](const testing::TestParamInfo<user_row>& info) { return info.param.title; });

}  // namespace
