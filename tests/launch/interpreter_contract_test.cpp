// What the interpreter receives: the launcher's own argv element for element, the
// published variables, the whole environment block in order, and its exit status
// back.
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>

namespace {

// Arguments that a command line must quote or escape to carry them unchanged.
const std::vector<std::string> hard_arguments = {
    "plain",
    "two words",
    "tab\there",
    "quote\"inside",
    "\"",
    "\"quoted\"",
    "back\\slash",
    "trailing\\",
    "trailing two\\\\",
    "\\\"",
    "a\\\\\"b",
    "three\\\\\\\"x",
    "",
    " ",
    "ends with blank ",
    "line\nfeed",
    "\\\\server\\share\\",
    "*.txt",
    "caf\xe9",
    "",
};

void expect_arguments(const probe_report& report, const std::vector<std::string>& argv) {
  EXPECT_EQ(report.argv, argv);
  EXPECT_EQ(env_value(report, "QIR_ARGC"), std::to_string(argv.size()));
  for (size_t i = 0; i < argv.size(); i++)
    EXPECT_EQ(env_value(report, "QIR_ARGV_" + std::to_string(i)), argv[i]) << "QIR_ARGV_" << i;
  EXPECT_EQ(report_env(report, "QIR_ARGV_" + std::to_string(argv.size())), nullptr);
}

TEST(Arguments, ReachTheInterpreterUnchanged) {
  launch_case c = make_case();
  run_result r = run(probe_launcher(), hard_arguments, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  std::vector<std::string> argv = {probe_launcher()};
  argv.insert(argv.end(), hard_arguments.begin(), hard_arguments.end());
  expect_arguments(report, argv);
}

// A launcher under a path with blanks: argv[0] itself needs quoting.
TEST(Arguments, LauncherPathWithBlanks) {
  launch_case c = make_case();
  std::string dir = c.dir + "\\Program Files";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  std::string launcher = dir + "\\my app.exe";
  ASSERT_TRUE(copy_file(probe_launcher(), launcher));
  run_result r = run(launcher, {"x y", "z"}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  expect_arguments(report, {launcher, "x y", "z"});
  EXPECT_EQ(env_value(report, "QIR_PROGNAME"), launcher);
  EXPECT_TRUE(starts_with(report.module_path, c.root + "\\qir-6a6f65\\")) << report.module_path;
  EXPECT_TRUE(report.module_path.size() > 11 &&
              report.module_path.compare(report.module_path.size() - 11, 11, "\\my app.exe") == 0)
      << report.module_path;
}

// One argument only: QIR_ARGV_0 is set, an inherited QIR_ARGV_1 is replaced, a higher
// inherited one is left alone.
TEST(Arguments, OnlyTheLaunchersArgumentsArePublished) {
  launch_case c = make_case();
  c.env.push_back("qir_argv_1=inherited one");
  c.env.push_back("QIR_ARGV_5=inherited five");
  run_result r = run(probe_launcher(), {"new one"}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_EQ(env_value(report, "QIR_ARGC"), "2");
  EXPECT_EQ(env_value(report, "QIR_ARGV_1"), "new one");
  EXPECT_EQ(env_value(report, "QIR_ARGV_5"), "inherited five");
  int argv1_entries = 0;
  for (const std::string& entry : report.environ)
    if (_strnicmp(entry.c_str(), "QIR_ARGV_1=", 11) == 0) argv1_entries++;
  EXPECT_EQ(argv1_entries, 1);
}

// Started by a bare name found through PATH: QIR_PROGNAME is the full module path,
// argv[0] stays as typed.
TEST(Progname, FullModulePathWhenStartedByBareName) {
  launch_case c = make_case();
  std::string bin = c.dir + "\\bin";
  ASSERT_TRUE(CreateDirectoryA(bin.c_str(), nullptr));
  std::string launcher = bin + "\\qirl_bare.exe";
  ASSERT_TRUE(copy_file(probe_launcher(), launcher));
  env_put(&c.env, "PATH", bin);

  // CreateProcess looks for a bare name in this program's own PATH.
  char old_path[32768];
  DWORD old_length = GetEnvironmentVariableA("PATH", old_path, sizeof old_path);
  std::string search = bin + (old_length ? ";" + std::string(old_path, old_length) : std::string());
  SetEnvironmentVariableA("PATH", search.c_str());
  run_options options = c.options();
  options.command_line = "qirl_bare \"an arg\"";
  run_result r = run("", {}, options);
  SetEnvironmentVariableA("PATH", old_length ? old_path : nullptr);

  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_EQ(env_value(report, "QIR_PROGNAME"), launcher);
  expect_arguments(report, {"qirl_bare", "an arg"});
  EXPECT_TRUE(report.module_path.size() > 14 &&
              report.module_path.compare(report.module_path.size() - 14, 14, "\\qirl_bare.exe") == 0)
      << report.module_path;
}

// The whole block, in order: the caller's entries (rewritten in their slots, removed
// ones gone), then the new ones in the order the launcher sets them. Wine moves its own
// entries to the end, so they are left out on both sides.
TEST(Environment, WholeBlockInOrder) {
  launch_case c = make_case();
  c.env = {"PROBE_REPORT=" + c.report, "QIR_TMPDIR=" + c.root, "perl5lib=C:\\perl", "USER=joe",
           "Path=C:\\x;C:\\y",         "LIBPATH=C:\\lib",      "FOO=bar=baz",       "qir_spawned=0"};
  run_options options = c.options();
  unsigned long launcher_pid = 0;
  options.while_running = [&](unsigned long pid, void*) { launcher_pid = pid; };
  run_result r = run(probe_launcher(), {"one"}, options);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  std::string temp = env_value(report, "QIR_TEMP");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(temp, match, std::regex(R"((.*)\\cache-[0-9a-f]{40})"))) << temp;
  EXPECT_EQ(match[1].str(), base_dir(c.root, "6a6f65"));
  std::string launcher = probe_launcher();
  std::vector<std::string> expected = {
      "PROBE_REPORT=" + c.report,
      "QIR_TMPDIR=" + c.root,
      "USER=joe",
      "PATH=" + temp + ";C:\\x;C:\\y",
      "LIBPATH=" + temp + ";C:\\lib",
      "FOO=bar=baz",
      "QIR_INITIALIZED=1",
      "QIR_PROGNAME=" + launcher,
      "QIR_TEMP=" + temp,
      "LD_LIBRARY_PATH=" + temp,
      "LIBRARY_PATH=" + temp,
      "DYLD_LIBRARY_PATH=" + temp,
      "SHLIB_PATH=" + temp,
      "QIR_HEAL=1",
      "QIR_ARGC=2",
      "QIR_ARGV_0=" + launcher,
      "QIR_ARGV_1=one",
      "QIR_LAUNCHER_PID=" + std::to_string(launcher_pid),
      "QIR_SPAWNED=1",
  };
  EXPECT_EQ(without_wine_entries(report.environ), expected);
}

// The interpreter's status is the launcher's, in full; its streams pass through.
class ExitStatus : public testing::TestWithParam<unsigned long> {};

TEST_P(ExitStatus, PassesThrough) {
  launch_case c = make_case();
  env_put(&c.env, "PROBE_EXIT", std::to_string(GetParam()));
  run_result r = run(probe_launcher(), {}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, GetParam());
  EXPECT_EQ(r.out, "probe out\n");
  EXPECT_EQ(r.err, "probe err\n");
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatus, testing::Values(0ul, 3ul, 255ul, 300ul, 70000ul, 0xFFFFFFFFul));

}  // namespace
