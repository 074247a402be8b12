// What a fresh run creates grants nothing to any account but the user, SYSTEM and
// Administrators, and belongs to the user: read back with GetNamedSecurityInfo. Created
// with the parent's defaults instead, each would also let Everyone in.
#include "tests/cache/cache_support.h"
#include "tests/security/security_support.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

enum class kind { cache, per_process, preset };

struct acl_row {
  const char* title;
  kind how;
};

void PrintTo(const acl_row& row, std::ostream* os) { *os << row.title; }

const acl_row acl_rows[] = {
    {"cache_directory", kind::cache},
    {"per_process_directory_kept", kind::per_process},  // keyed file unopenable, clean mode off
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

  launch l = run_launcher(launcher, args, env, work);
  ASSERT_EQ(l.result.exit_code, 7u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  std::string dir = module_dir(l.report);
  const char* prefix = row.how == kind::cache ? "cache-" : row.how == kind::per_process ? "temp-" : "preset";
  EXPECT_EQ(file_name(dir).rfind(prefix, 0), 0u) << dir;

  std::vector<std::string> created = {dir};
  if (row.how != kind::preset) created.push_back(base_dir_of(root));
  for (const std::string& name : list_dir(dir)) created.push_back(join(dir, name));
  // The directory, the four payload files and, in a cache, the record of its maker.
  ASSERT_EQ(created.size(), (row.how == kind::preset ? 1u : 2u) + 4u + (row.how == kind::cache ? 1u : 0u));
  for (const std::string& path : created) {
    SCOPED_TRACE(path);
    EXPECT_EQ(owner_sid(path), token_user_sid());
    EXPECT_EQ(foreign_grants(path), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, FreshRun, testing::ValuesIn(acl_rows),
                         [](const testing::TestParamInfo<acl_row>& info) { return std::string(info.param.title); });

}  // namespace
