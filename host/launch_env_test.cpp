// Reading the launcher's variables: which file holds the archive, and the arguments.
#include "host/launch_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Every test assigns it whole before read_launch_info runs, so no test sees another's variables.
std::map<std::string, std::string> fake_env;

// Fits env_lookup; the returned pointer stays valid until fake_env is next assigned.
const char* fake_lookup(const char* name) {
  auto it = fake_env.find(name);
  return it == fake_env.end() ? nullptr : it->second.c_str();
}

TEST(ReadLaunchInfo, PackedFileGivesArgumentsFromZero) {
  // QIR_ARGV_4 lies past QIR_ARGC and must be ignored, while the empty and quoted values must pass
  // through unchanged.
  fake_env = {{"QIR_PROGNAME", "Z:\\apps\\hello.exe"},
              {"QIR_ARGC", "4"},
              {"QIR_ARGV_0", "hello"},
              {"QIR_ARGV_1", "a b"},
              {"QIR_ARGV_2", ""},
              {"QIR_ARGV_3", "say \"hi\" \\"},
              {"QIR_ARGV_4", "not an argument"},
              {"QIR_TEMP", "C:\\t\\qir-72\\cache-x"},
              {"QIR_HEAL", "1"}};
  launch_info info;
  char error[256] = "";
  ASSERT_EQ(read_launch_info(fake_lookup, &info, error, sizeof error), 0) << error;
  // Without a .qir second argument, the program's own file holds the archive.
  EXPECT_EQ(info.archive_file, "Z:\\apps\\hello.exe");
  EXPECT_FALSE(info.whole_file);
  EXPECT_EQ(info.script_index, 0);
  EXPECT_EQ(info.argv, (std::vector<std::string>{"hello", "a b", "", "say \"hi\" \\"}));
  EXPECT_TRUE(info.has_temp);
  EXPECT_EQ(info.temp, "C:\\t\\qir-72\\cache-x");
  EXPECT_TRUE(info.may_heal);
  EXPECT_FALSE(info.installed);
}

TEST(ReadLaunchInfo, QirArchiveThroughQirlIsTheScript) {
  // An upper-case .QIR extension is expected to select whole-file reading, making argv[1] both the
  // archive and the script's arg[0].
  fake_env = {{"QIR_PROGNAME", "Z:\\bin\\qirl.exe"},
              {"QIR_ARGC", "3"},
              {"QIR_ARGV_0", "qirl"},
              {"QIR_ARGV_1", "..\\app.QIR"},
              {"QIR_ARGV_2", "x"},
              {"QIR_HEAL", "yes"},
              {"QIR_INSTALLED", "yes"}};
  launch_info info;
  char error[256] = "";
  ASSERT_EQ(read_launch_info(fake_lookup, &info, error, sizeof error), 0) << error;
  EXPECT_EQ(info.archive_file, "..\\app.QIR");
  EXPECT_TRUE(info.whole_file);
  EXPECT_EQ(info.script_index, 1);
  // All three arguments are kept; only the script index moves.
  EXPECT_EQ(info.argv.size(), 3u);
  EXPECT_FALSE(info.has_temp);
  EXPECT_FALSE(info.may_heal) << "only \"1\" allows it";
  EXPECT_FALSE(info.installed) << "only \"1\" says it";
}

TEST(ReadLaunchInfo, InstalledRuntimeIsReadOnlyAndNeverHealed) {
  // QIR_HEAL is absent here, so may_heal stays false alongside installed.
  fake_env = {{"QIR_PROGNAME", "C:\\Program Files\\App\\app.exe"},
              {"QIR_ARGC", "1"},
              {"QIR_ARGV_0", "app"},
              {"QIR_TEMP", "C:\\Program Files\\App\\qir-runtime\\cache-x"},
              {"QIR_INSTALLED", "1"}};
  launch_info info;
  char error[256] = "";
  ASSERT_EQ(read_launch_info(fake_lookup, &info, error, sizeof error), 0) << error;
  EXPECT_TRUE(info.installed);
  EXPECT_FALSE(info.may_heal);
  EXPECT_EQ(info.temp, "C:\\Program Files\\App\\qir-runtime\\cache-x");
}

TEST(ReadLaunchInfo, QirlWithoutAQirArgumentReadsItself) {
  // A .zip argument is not taken as an archive to run, so the launcher's own file is read and
  // arg[0] stays argv[0].
  fake_env = {{"QIR_PROGNAME", "Z:\\bin\\qirl.exe"},
              {"QIR_ARGC", "2"},
              {"QIR_ARGV_0", "qirl"},
              {"QIR_ARGV_1", "app.zip"}};
  launch_info info;
  char error[256] = "";
  ASSERT_EQ(read_launch_info(fake_lookup, &info, error, sizeof error), 0) << error;
  EXPECT_EQ(info.archive_file, "Z:\\bin\\qirl.exe");
  EXPECT_FALSE(info.whole_file);
  EXPECT_EQ(info.script_index, 0);
}

// One environment, plus a fragment that the error message must contain.
struct bad_env_case {
  std::map<std::string, std::string> env;
  const char* expected;
};

// Each parameter runs NamesTheVariable once with its own environment.
class ReadLaunchInfoFails : public testing::TestWithParam<bad_env_case> {};

TEST_P(ReadLaunchInfoFails, NamesTheVariable) {
  fake_env = GetParam().env;
  launch_info info;
  char error[256] = "";
  // Only the return value and the message are checked, not what info holds afterwards.
  EXPECT_EQ(read_launch_info(fake_lookup, &info, error, sizeof error), -1);
  EXPECT_NE(std::string(error).find(GetParam().expected), std::string::npos) << error;
}

// A missing QIR_PROGNAME is reported even when QIR_ARGC is set, and two arguments with only
// QIR_ARGV_0 name the first missing index. Negative, empty, trailing-garbage and overlong counts
// all fail in parse_count.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLaunchInfoFails,
    testing::Values(bad_env_case{{{"QIR_ARGC", "1"}, {"QIR_ARGV_0", "a"}}, "QIR_PROGNAME is not set"},
                    bad_env_case{{{"QIR_PROGNAME", "a.exe"}}, "QIR_ARGC is not set"},
                    bad_env_case{{{"QIR_PROGNAME", "a.exe"}, {"QIR_ARGC", "2"}, {"QIR_ARGV_0", "a"}},
                                 "QIR_ARGV_1 is not set"},
                    bad_env_case{{{"QIR_PROGNAME", "a.exe"}, {"QIR_ARGC", "-1"}}, "not an argument count"},
                    bad_env_case{{{"QIR_PROGNAME", "a.exe"}, {"QIR_ARGC", ""}}, "not an argument count"},
                    bad_env_case{{{"QIR_PROGNAME", "a.exe"}, {"QIR_ARGC", "2x"}}, "not an argument count"},
                    bad_env_case{{{"QIR_PROGNAME", "a.exe"}, {"QIR_ARGC", "99999999999"}}, "not an argument count"}));

}  // namespace
