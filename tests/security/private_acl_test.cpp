// What a fresh run creates grants nothing to any account but the user, SYSTEM and
// Administrators, and belongs to the user: read back with GetNamedSecurityInfo while the
// interpreter waits (a per-process directory goes with the run). Created with the
// parent's defaults instead, each would also let Everyone in.
#include "tests/cache/cache_support.h"
#include "tests/child_control/child_support.h"
#include "tests/security/security_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

enum class kind { cache, per_process, preset };

struct acl_row {
  const char* title;
  kind how;
};

void PrintTo(const acl_row& row, std::ostream* os) { *os << row.title; }

const acl_row acl_rows[] = {
    {"cache_directory", kind::cache},
    {"per_process_directory", kind::per_process},  // keyed file unopenable
    {"missing_preset_directory", kind::preset},
};

class FreshRun : public testing::TestWithParam<acl_row> {};

TEST_P(FreshRun, CreatesOnlyPrivateObjects) {
  const acl_row& row = GetParam();
  ASSERT_FALSE(token_user_sid().empty());
  std::string case_dir = scratch(std::string("security-acl-") + row.title);
  std::string root = join(case_dir, "root"), work = join(case_dir, "work");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(work.c_str(), nullptr));
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&env, "PROBE_EXIT", "7");
  std::string launcher = probe_launcher();
  std::vector<std::string> args;
  std::string preset = join(case_dir, "preset");
  if (row.how == kind::per_process) {
    // A launcher named qirl.exe keyed by an archive argument that is a directory.
    launcher = join(case_dir, "qirl.exe");
    ASSERT_TRUE(copy_file(probe_launcher(), launcher));
    ASSERT_TRUE(CreateDirectoryA(join(work, "x.qir").c_str(), nullptr));
    args = {"x.qir"};
  }
  if (row.how == kind::preset) env_put(&env, "QIR_GLOBAL_TEMP", preset);
  // The probe waits for "go" in its directory, which the test writes once it has looked.
  named_event ready;
  env_put(&env, "PROBE_ACTIONS", "ready:" + ready.name + ";await:go:60000");

  launch l;
  std::thread run_thread([&] { l = run_launcher(launcher, args, env, work); });
  bool waiting = ready.wait(60000);
  std::string base = base_dir_of(root);
  std::string dir = preset;
  if (row.how != kind::preset) {
    for (const std::string& name : list_dir(base))
      if (is_directory(join(base, name))) dir = join(base, name);
  }
  std::vector<std::string> created = {dir};
  if (row.how != kind::preset) created.push_back(base);
  for (const std::string& name : list_dir(dir)) created.push_back(join(dir, name));
  std::string problems;
  for (const std::string& path : created) {
    if (owner_sid(path) != token_user_sid()) problems += path + ": owned by '" + owner_sid(path) + "'\n";
    std::string grants = foreign_grants(path);
    if (!grants.empty()) problems += path + ": " + grants;
  }
  write_file(join(dir, "go"), "");
  run_thread.join();
  ASSERT_TRUE(waiting) << "the probe never got ready: " << l.result.err;
  ASSERT_EQ(l.result.exit_code, 7u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  EXPECT_TRUE(same_path(module_dir(l.report), dir)) << dir;
  const char* prefix = row.how == kind::cache ? "cache-" : row.how == kind::per_process ? "temp-" : "preset";
  EXPECT_EQ(file_name(dir).rfind(prefix, 0), 0u) << dir;

  // The directory, the four payload files and, in a cache, the record of its maker.
  EXPECT_EQ(created.size(), (row.how == kind::preset ? 1u : 2u) + 4u + (row.how == kind::cache ? 1u : 0u));
  EXPECT_EQ(problems, "");
}

INSTANTIATE_TEST_SUITE_P(Runs, FreshRun, testing::ValuesIn(acl_rows),
                         [](const testing::TestParamInfo<acl_row>& info) { return std::string(info.param.title); });

}  // namespace
