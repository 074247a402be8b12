// Another account plants a directory or a file where the launcher looks for its own:
// the launcher refuses it, says so once, runs the interpreter from a directory the
// planted bytes cannot reach, and removes that directory when it is not meant for reuse.
//
// The plants are made from the Unix side: under Wine a file's owner and mode are its
// security descriptor (another uid reads as Anonymous, mode 777 lets Everyone write),
// and giving a file to another uid needs root. Without that the test is skipped.
#include "tests/cache/cache_support.h"
#include "tests/child_control/child_support.h"
#include "tests/harness/wide.h"
#include "tests/security/security_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>

namespace {

const std::string libraries_loaded = "load:qirfix1.dll;load:qirfix2.dll;load:qirfix3.dll";

// Name of the probe launcher's cache directory, learnt from one run in a fresh root.
std::string cache_name() {
  static std::string name;
  if (name.empty()) {
    std::string dir = scratch("security-learn");
    std::string root = join(dir, "root");
    CreateDirectoryA(root.c_str(), nullptr);
    launch l = run_launcher(probe_launcher(), {}, launcher_env(join(dir, "report.txt"), root));
    if (l.report.valid) name = file_name(module_dir(l.report));
  }
  return name;
}

// Every file below dir with its bytes, keyed by its relative path.
std::map<std::string, std::string> contents(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const std::string& p : tree(dir)) {
    std::string bytes;
    if (p.back() != '\\' && read_file(join(dir, p), &bytes)) all[p] = bytes;
  }
  return all;
}

// Right-size stand-ins for every file of the payload: an interpreter that cannot start
// and libraries that cannot load, so a run that used one of them shows it.
void write_stand_ins(const std::string& dir, const std::vector<cache_file>& expected) {
  for (const cache_file& f : expected) ASSERT_TRUE(write_file(join(dir, f.name), std::string(f.bytes.size(), 'P')));
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// The parent directory and the last component of a path.
std::string parent_of(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

enum class plant { foreign_base, writable_base, foreign_cache, foreign_library };

struct plant_row {
  const char* title;
  plant kind;
};

void PrintTo(const plant_row& row, std::ostream* os) { *os << row.title; }

const plant_row plant_rows[] = {
    {"base_of_another_account", plant::foreign_base},
    {"world_writable_base", plant::writable_base},
    {"cache_of_another_account", plant::foreign_cache},
    {"library_of_another_account", plant::foreign_library},
};

class Planted : public testing::TestWithParam<plant_row> {};

TEST_P(Planted, IsRefusedAndNeverReachesTheInterpreter) {
  const plant_row& row = GetParam();
  std::string name = cache_name();
  ASSERT_FALSE(name.empty()) << "a run in a fresh root reported no cache directory";
  std::string case_dir = scratch(std::string("security-") + row.title);
  std::string root = join(case_dir, "root");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  std::string base = base_dir_of(root), cache = join(base, name);
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&env, "PROBE_EXIT", "7");
  env_put(&env, "PROBE_ACTIONS", libraries_loaded);
  std::vector<cache_file> expected = expected_cache(probe_launcher());
  ASSERT_FALSE(expected.empty());

  // The plant, and what the refusal must name.
  std::string refused, reason = "owned by another account", script, planted_dir;
  if (row.kind == plant::foreign_library) {
    launch first = run_launcher(probe_launcher(), {}, env);
    ASSERT_EQ(first.result.exit_code, 7u) << first.result.err;
    ASSERT_EQ(cache_differences(cache, expected), "");
    std::string library = join(cache, "qirfix2.dll");
    ASSERT_TRUE(write_file(library, std::string(file_size(library), 'P')));
    refused = cache + "/qirfix2.dll";  // as the launcher composes a file's path
    script = "chown " + std::string(other_uid) + " " + shell_quote(unix_path(library));
  } else {
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(cache.c_str(), nullptr));
    write_stand_ins(cache, expected);
    planted_dir = row.kind == plant::foreign_cache ? cache : base;
    refused = planted_dir;
    if (row.kind == plant::writable_base) {
      reason = "writable by another account";
      script = "chmod 777 " + shell_quote(unix_path(base));
    } else {
      script = "chown -R " + std::string(other_uid) + ":" + other_uid + " " + shell_quote(unix_path(planted_dir));
    }
  }
  std::string why;
  if (!unix_shell(script, &why)) GTEST_SKIP() << "cannot plant from the Unix side: " << why;
  std::string plant_path = row.kind == plant::foreign_library ? join(cache, "qirfix2.dll") : planted_dir;
  if (row.kind == plant::writable_base) {
    if (!writable_by_others(plant_path)) GTEST_SKIP() << "mode 777 does not read as writable by Everyone here";
  } else if (owner_sid(plant_path) == token_user_sid()) {
    GTEST_SKIP() << "chown to uid " << other_uid << " did not change the owner Wine reports (not root?)";
  }
  std::map<std::string, std::string> before = contents(planted_dir.empty() ? cache : planted_dir);

  launch l = run_launcher(probe_launcher(), {}, env);
  ASSERT_TRUE(l.result.started);
  EXPECT_EQ(l.result.exit_code, 7u) << l.result.err;
  EXPECT_EQ(count(l.result.err, utf8_of_code_page("refused " + refused + ": " + reason)), 1u) << l.result.err;
  for (const std::string& lib : probe_library_names())
    EXPECT_NE(l.result.out.find("loaded " + lib), std::string::npos) << l.result.out;
  ASSERT_TRUE(l.report.valid) << l.result.err;
  std::string ran_in = module_dir(l.report);
  const std::string* temp = report_env(l.report, "QIR_TEMP");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(same_path(*temp, ran_in)) << *temp;

  switch (row.kind) {
    case plant::foreign_base:
    case plant::writable_base: {
      // A fresh directory beside the refused base, gone after the run.
      EXPECT_TRUE(same_path(parent_of(ran_in), root)) << ran_in;
      std::string own = file_name(ran_in);
      EXPECT_EQ(own.rfind(file_name(base) + "-", 0), 0u) << own;
      EXPECT_FALSE(path_exists(ran_in));
      EXPECT_EQ(list_dir(root), std::vector<std::string>{file_name(base)});
      EXPECT_EQ(contents(base), before) << "the planted base was written into";
      break;
    }
    case plant::foreign_cache:
      // A per-process directory in the good base, removed after the run.
      EXPECT_TRUE(same_path(parent_of(ran_in), base)) << ran_in;
      EXPECT_EQ(file_name(ran_in).rfind("temp-", 0), 0u) << ran_in;
      EXPECT_FALSE(path_exists(ran_in));
      EXPECT_EQ(list_dir(base), std::vector<std::string>{name});
      EXPECT_EQ(contents(cache), before) << "the planted cache directory was written into";
      break;
    case plant::foreign_library: {
      // The cache directory stays in use; the planted file is replaced by the payload's.
      EXPECT_TRUE(same_path(ran_in, cache)) << ran_in;
      EXPECT_EQ(cache_differences(cache, expected), "");
      EXPECT_EQ(owner_sid(join(cache, "qirfix2.dll")), token_user_sid());
      launch again = run_launcher(probe_launcher(), {}, env);
      EXPECT_EQ(again.result.exit_code, 7u);
      EXPECT_EQ(again.result.err.find("refused"), std::string::npos) << again.result.err;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plants, Planted, testing::ValuesIn(plant_rows),
                         [](const testing::TestParamInfo<plant_row>& info) { return std::string(info.param.title); });

// Clean mode: another account has taken the per-process name this process would use.
// The name is known only once the process exists, so the launcher is started suspended
// and the plant made before it runs.
TEST(PlantedPerProcessName, IsPassedOverForAFreshName) {
  std::string case_dir = scratch("security-per-process");
  std::string root = join(case_dir, "root");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  std::string base = base_dir_of(root);
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  std::vector<cache_file> expected = expected_cache(probe_launcher());
  ASSERT_FALSE(expected.empty());

  run_options options;
  options.env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&options.env, "QIR_GLOBAL_CLEAN", "1");
  env_put(&options.env, "PROBE_EXIT", "7");
  env_put(&options.env, "PROBE_ACTIONS", libraries_loaded);
  std::string planted, why;
  std::map<std::string, std::string> before;
  run_result r = run_prepared(probe_launcher(), {}, options, [&](unsigned long pid) {
    planted = join(base, "temp-" + std::to_string(pid));
    if (!CreateDirectoryA(planted.c_str(), nullptr)) return;
    for (const cache_file& f : expected) write_file(join(planted, f.name), std::string(f.bytes.size(), 'P'));
    before = contents(planted);
    unix_shell("chown -R " + std::string(other_uid) + ":" + other_uid + " " + shell_quote(unix_path(planted)), &why);
  });
  ASSERT_TRUE(r.started);
  if (owner_sid(planted) == token_user_sid() || owner_sid(planted).empty())
    GTEST_SKIP() << "cannot plant a directory of another account: " << (why.empty() ? "owner unchanged" : why);

  EXPECT_EQ(r.exit_code, 7u) << r.err;
  for (const std::string& lib : probe_library_names())
    EXPECT_NE(r.out.find("loaded " + lib), std::string::npos) << r.out;
  probe_report report = read_probe_report(join(case_dir, "report.txt"));
  ASSERT_TRUE(report.valid) << r.err;
  std::string ran_in = module_dir(report);
  EXPECT_TRUE(same_path(parent_of(ran_in), base)) << ran_in;
  EXPECT_EQ(file_name(ran_in).rfind(file_name(planted) + "-", 0), 0u) << ran_in;
  EXPECT_FALSE(path_exists(ran_in)) << "clean mode removes the run's own directory";
  EXPECT_EQ(list_dir(base), std::vector<std::string>{file_name(planted)});
  EXPECT_EQ(contents(planted), before) << "the planted directory was written into";
}

// The per-process directory that stands in for a refused cache directory is removed
// after the run whatever the clean-mode flag, so it carries a removal mark like any
// other: a run killed before its end leaves the directory and its mark, and a later run
// (refused the same cache) reclaims both and leaves nothing of its own.
TEST(PlantedCache, KilledRunLeavesAMarkThatALaterRunReclaims) {
  std::string name = cache_name();
  ASSERT_FALSE(name.empty()) << "a run in a fresh root reported no cache directory";
  std::string case_dir = scratch("security-killed-refused");
  std::string root = join(case_dir, "root");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  std::string base = base_dir_of(root), cache = join(base, name);
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(cache.c_str(), nullptr));
  std::string why;
  if (!unix_shell("chown -R " + std::string(other_uid) + ":" + other_uid + " " + shell_quote(unix_path(cache)), &why))
    GTEST_SKIP() << "cannot plant from the Unix side: " << why;
  if (owner_sid(cache) == token_user_sid()) GTEST_SKIP() << "chown did not change the owner Wine reports";

  named_event ready;
  ASSERT_NE(ready.handle, nullptr);
  run_options options;
  options.env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&options.env, "PROBE_ACTIONS", "ready:" + ready.name + ";sleep:60000");
  killed_launch k;
  run_and_kill_when_ready(probe_launcher(), options, ready, &k);
  const run_result& r = k.result;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(k.killed) << r.err;
  EXPECT_NE(r.err.find(utf8_of_code_page("refused " + cache)), std::string::npos) << r.err;
  std::string left = join(base, "temp-" + std::to_string(k.pid));
  EXPECT_TRUE(path_exists(left)) << "the killed run left no directory";
  EXPECT_TRUE(path_exists(left + ".clean")) << "the killed run's directory carries no removal mark";

  env_drop(&options.env, "PROBE_ACTIONS");
  run_result next = run(probe_launcher(), {}, options);
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  EXPECT_EQ(list_dir(base), std::vector<std::string>{name});
}

}  // namespace
