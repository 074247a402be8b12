// The harness itself, on the probe run directly (no launcher): what run() passes is
// what the child gets, and the report reads back what the child saw.
#include "tests/harness/harness.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace {

std::string probe() { return probe_payload()[0]; }

TEST(Harness, ChildGetsExactlyTheBlockArgumentsAndDirectory) {
  std::string dir = fresh_dir("harness/exact");
  std::string report_path = dir + "\\report.txt";
  run_options options;
  options.env = {"PROBE_REPORT=" + report_path, "B=2",     "a=1",      "lower=x", "EMPTY=", "EQ==v=w",
                 "HIGH=\xe9\xff\x80",           "PCT=%41", "SPACE= x "};
  options.cwd = dir;
  std::vector<std::string> args = {"two words", "", "q\"uote", "back\\", "\\\\\"", "tab\t", "line\nfeed", "\xe9"};
  run_result r = run(probe(), args, options);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "probe out\n");
  EXPECT_EQ(r.err, "probe err\n");

  probe_report report = read_probe_report(report_path);
  ASSERT_TRUE(report.valid);
  std::vector<std::string> argv = {probe()};
  argv.insert(argv.end(), args.begin(), args.end());
  EXPECT_EQ(report.argv, argv);
  EXPECT_EQ(without_wine_entries(report.environ), options.env);
  // What the harness and Wine add comes after the block.
  for (size_t i = 0; i < report.environ.size(); i++)
    EXPECT_EQ(is_wine_entry(report.environ[i]) || is_test_tag_entry(report.environ[i]), i >= options.env.size())
        << report.environ[i];
  EXPECT_EQ(report.module_path, probe());
  EXPECT_EQ(report.cwd, dir);
  ASSERT_NE(report_env(report, "eq"), nullptr);
  EXPECT_EQ(*report_env(report, "eq"), "=v=w");
  EXPECT_EQ(report_env(report, "E"), nullptr);
}

TEST(Harness, ReportMustBeComplete) {
  std::string dir = fresh_dir("harness/report");
  const std::string good = "qir-probe-report 1\nargv a%0Ab\nenv X=1\nmodule m\ncwd c\nend\n";
  ASSERT_TRUE(write_file(dir + "\\good", good));
  probe_report report = read_probe_report(dir + "\\good");
  ASSERT_TRUE(report.valid);
  EXPECT_EQ(report.argv, std::vector<std::string>{"a\nb"});
  EXPECT_EQ(report.environ, std::vector<std::string>{"X=1"});
  EXPECT_EQ(report.module_path, "m");
  EXPECT_EQ(report.cwd, "c");

  const std::string broken[] = {
      good.substr(0, good.size() - 4),       // no "end"
      good.substr(0, good.size() - 1),       // last line cut
      "qir-probe-report 2\nend\n",           // other header
      "qir-probe-report 1\nargv %4\nend\n",  // bad escape
      "qir-probe-report 1\nwhat x\nend\n",   // unknown key
      "qir-probe-report 1\nend\nargv x\n",   // after "end"
  };
  for (const std::string& text : broken) {
    ASSERT_TRUE(write_file(dir + "\\broken", text));
    EXPECT_FALSE(read_probe_report(dir + "\\broken").valid) << text;
  }
  EXPECT_FALSE(read_probe_report(dir + "\\missing").valid);
}

TEST(Harness, ChattyChildDoesNotStall) {
  std::string dir = fresh_dir("harness/chatty");
  run_options options;
  options.env = {"QIR_TEMP=" + dir, "PROBE_ACTIONS=chatter:1000000"};
  options.timeout_ms = 60000;
  run_result r = run(probe(), {}, options);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, std::string(1000000, 'o') + "probe out\n");
  EXPECT_EQ(r.err, std::string(1000000, 'e') + "probe err\n");
}

TEST(Harness, TimeoutEndsTheChild) {
  run_options options;
  options.env = {"PROBE_ACTIONS=sleep:60000"};
  options.timeout_ms = 1000;
  run_result r = run(probe(), {}, options);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(test_processes_running().empty());
}

// A kill at a chosen moment comes after the start has completed; a program that is done
// before it is not killed.
TEST(Harness, KillAfterStart) {
  run_options options;
  options.env = {"PROBE_ACTIONS=sleep:60000"};
  options.kill_after_ms = 1;
  run_result r = run(probe(), {}, options);
  EXPECT_TRUE(r.killed);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1u);

  options.env = {};
  options.kill_after_ms = 60000;
  r = run(probe(), {}, options);
  EXPECT_FALSE(r.killed);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.out, "probe out\n");
}

// The harness's tag reaches every child, after the test's own entries.
TEST(Harness, ChildCarriesTheRunsTag) {
  char tag[1024];
  DWORD n = GetEnvironmentVariableA(test_tag_name, tag, sizeof tag);
  if (n == 0) GTEST_SKIP() << "not run through cmake/wine-test: no " << test_tag_name;
  std::string dir = fresh_dir("harness/tag");
  run_options options;
  options.env = {"PROBE_REPORT=" + dir + "\\report.txt", "A=1"};
  ASSERT_EQ(run(probe(), {}, options).exit_code, 0u);
  probe_report report = read_probe_report(dir + "\\report.txt");
  ASSERT_TRUE(report.valid);
  ASSERT_GE(report.environ.size(), 3u);
  EXPECT_EQ(report.environ[2], std::string(test_tag_name) + "=" + std::string(tag, n));
  EXPECT_TRUE(is_test_tag_entry(report.environ[2]));
  EXPECT_EQ(without_wine_entries(report.environ), options.env);
}

// A process that outlives its program while holding its output does not hang the run:
// it is ended, and the run says so.
TEST(Harness, LeftoverHoldingTheOutputIsEnded) {
  run_options options;
  options.env = {"PROBE_ACTIONS=orphan:120000"};
  run_result r = run(probe(), {}, options);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(r.output_held);
  EXPECT_EQ(r.out, "probe out\n");
  EXPECT_TRUE(test_processes_running().empty());
}

// Left on purpose, only when the test below asks for it: a test whose program leaves a
// process running.
TEST(HarnessSelf, DISABLED_LeavesAProcessRunning) {
  std::string dir = fresh_dir("harness/leaves");
  std::string holders = dir + "\\holders";
  CreateDirectoryA(holders.c_str(), nullptr);
  run_options options;
  options.env = {"QIR_TEMP=" + dir, "PROBE_HOLDER_DIR=" + holders, "PROBE_ACTIONS=write:f;hold:f:120000"};
  EXPECT_EQ(run(probe(), {}, options).exit_code, 0u);
}

// A test that leaves a process running fails, naming it by its image path, and the
// process is ended.
TEST(Harness, TestThatLeavesAProcessFails) {
  char self[32768];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(n, 0u);
  run_options options;
  options.env = base_env("");
  run_result r = run(std::string(self, n),
                     {"--gtest_filter=HarnessSelf.DISABLED_LeavesAProcessRunning", "--gtest_also_run_disabled_tests"},
                     options);
  EXPECT_EQ(r.exit_code, 1u) << r.out;
  EXPECT_NE(r.out.find("the test left processes running (now ended)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("probe-holder-"), std::string::npos) << r.out;
  EXPECT_TRUE(test_processes_running().empty());
}

TEST(Harness, RunManyKeepsResultsApart) {
  std::vector<std::string> programs(3, probe());
  std::vector<std::vector<std::string>> args = {{"0"}, {"1"}, {"2"}};
  std::vector<run_options> options(3);
  std::string dir = fresh_dir("harness/many");
  for (int i = 0; i < 3; i++)
    options[i].env = {"PROBE_EXIT=" + std::to_string(10 + i), "PROBE_ACTIONS=sleep:500",
                      "PROBE_REPORT=" + dir + "\\" + std::to_string(i)};
  std::vector<run_result> results = run_many(programs, args, options);
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(results[i].exit_code, 10u + i);
    probe_report report = read_probe_report(dir + "\\" + std::to_string(i));
    ASSERT_TRUE(report.valid);
    EXPECT_EQ(report.argv.back(), std::to_string(i));
  }
}

TEST(Harness, FullExitStatus) {
  run_options options;
  options.env = {"PROBE_EXIT=4294967294"};
  EXPECT_EQ(run(probe(), {}, options).exit_code, 4294967294ul);
}

TEST(Harness, StartFailureIsReported) {
  run_result r = run(artefact("no-such-program.exe"), {}, run_options{});
  EXPECT_FALSE(r.started);
}

// The probe's file actions, relative to its QIR_TEMP.
TEST(ProbeActions, FilesAndHold) {
  std::string dir = fresh_dir("harness/actions");
  std::string temp = dir + "\\temp";
  std::string holders = dir + "\\holders";
  CreateDirectoryA(temp.c_str(), nullptr);
  CreateDirectoryA(holders.c_str(), nullptr);
  run_options options;
  options.env = {"QIR_TEMP=" + temp, "PROBE_HOLDER_DIR=" + holders,
                 "PROBE_ACTIONS=mkdir:sub;write:sub\\f;readonly:ro;write:held;hold:held:8000;bogus:x"};
  run_result r = run(probe(), {}, options);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.err, "probe: action failed: bogus:x\nprobe err\n");

  // The holder outlives the probe: the file cannot be removed yet.
  EXPECT_FALSE(DeleteFileA((temp + "\\held").c_str()));
  EXPECT_TRUE(is_directory(temp + "\\sub"));
  EXPECT_EQ(file_size(temp + "\\sub\\f"), 11);
  EXPECT_TRUE(GetFileAttributesA((temp + "\\ro").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(DeleteFileA((temp + "\\ro").c_str()));
  // The holder's image lies outside the directory.
  EXPECT_EQ(list_dir(holders).size(), 1u);
  std::vector<std::string> in_temp = list_dir(temp);
  std::sort(in_temp.begin(), in_temp.end());
  EXPECT_EQ(in_temp, (std::vector<std::string>{"held", "ro", "sub"}));

  // Once the holder is done the file goes.
  EXPECT_TRUE(wait_for_test_processes(60000));
  EXPECT_TRUE(DeleteFileA((temp + "\\held").c_str()));
}

}  // namespace
