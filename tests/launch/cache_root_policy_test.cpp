// The machine policy HKLM\SOFTWARE\Policies\QIR, value CacheRoot, set as an administrator
// sets it (reg add): it goes before the packed root, for a launcher with none too, as a
// REG_SZ or a REG_EXPAND_SZ; QIR_GLOBAL_TEMP and QIR_GLOBAL_TMPDIR go before it; a value
// of another type is passed over, and a policy root that cannot be used gives way to the
// temp root, not to the packed one. The key is machine-wide: this program runs alone
// (RUN_SERIAL) and removes the key after each test, whatever its outcome.
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const char policy_key[] = "HKLM\\SOFTWARE\\Policies\\QIR";

std::string reg_exe() {
  char system[MAX_PATH];
  GetSystemDirectoryA(system, sizeof system);
  return std::string(system) + "\\reg.exe";
}

// Runs reg.exe with args; its exit status, with its output on failure.
unsigned long reg(const std::vector<std::string>& args, std::string* output) {
  run_options options;
  options.env = base_env("NUL");
  options.timeout_ms = 60000;
  run_result r = run(reg_exe(), args, options);
  *output = r.out + r.err;
  return r.started ? r.exit_code : 0xffffffffu;
}

bool policy_key_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Policies\\QIR", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

class CacheRootPolicy : public testing::Test {
 protected:
  void SetUp() override {
    remove_policy();  // one that a killed run left
    ASSERT_FALSE(policy_key_exists());
    c = make_case();
    env_drop(&c.env, "QIR_TMPDIR");
    temp = c.dir + "\\temp";
    ASSERT_TRUE(CreateDirectoryA(temp.c_str(), nullptr));
    env_put(&c.env, "TEMP", temp);
    env_put(&c.env, "LOCALAPPDATA", c.dir + "\\local");
    env_put(&c.env, "POLICY_ROOT", c.dir + "\\machine");
    env_put(&c.env, "QIR_GLOBAL_TRACE", "1");
    packed = c.dir + "\\packed.exe";
    bare = c.dir + "\\bare.exe";
    ASSERT_TRUE(write_rooted_launcher(packed, "{LOCALAPPDATA}\\packed"));
    ASSERT_TRUE(write_rooted_launcher(bare, ""));
  }
  void TearDown() override {
    remove_policy();
    EXPECT_FALSE(policy_key_exists()) << "the policy key stays in the prefix";
  }
  static void remove_policy() {
    std::string output;
    if (policy_key_exists()) reg({"delete", policy_key, "/f"}, &output);
  }
  void set_policy(const std::string& type, const std::string& value) {
    std::string output;
    ASSERT_EQ(reg({"add", policy_key, "/v", "CacheRoot", "/t", type, "/d", value, "/f"}, &output), 0u) << output;
    ASSERT_TRUE(policy_key_exists());
  }
  // The private directory of a run of program, and its trace.
  std::string private_dir_of(const std::string& program, std::string* err) {
    run_result r = run(program, {}, c.options());
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    *err = r.err;
    return env_value(read_probe_report(c.report), "QIR_TEMP");
  }

  launch_case c;
  std::string temp, packed, bare;
};

TEST_F(CacheRootPolicy, GoesBeforeThePackedRootAsEitherStringType) {
  for (const char* type : {"REG_SZ", "REG_EXPAND_SZ"}) {
    SCOPED_TRACE(type);
    set_policy(type, "%POLICY_ROOT%\\apps");
    for (const std::string& program : {packed, bare}) {
      std::string err;
      std::string dir = private_dir_of(program, &err);
      EXPECT_TRUE(starts_with(dir, c.dir + "\\machine\\apps\\qir-6a6f65\\cache-")) << program << ": " << dir << "\n"
                                                                                   << err;
      EXPECT_TRUE(
          trace_has_line(err, {"cache root %POLICY_ROOT%\\apps (the CacheRoot policy): " + c.dir + "\\machine\\apps"}))
          << err;
      // The packed record is not read once the policy names a root.
      EXPECT_FALSE(trace_has_line(err, {"packed cache root"})) << err;
    }
    EXPECT_FALSE(path_exists(c.dir + "\\local"));
    EXPECT_TRUE(list_dir(temp).empty());
  }
}

TEST_F(CacheRootPolicy, GlobalTempAndGlobalTmpdirGoBeforeIt) {
  set_policy("REG_SZ", "%POLICY_ROOT%");
  const std::string preset = c.dir + "\\preset", explicit_root = c.dir + "\\explicit";
  ASSERT_TRUE(CreateDirectoryA(explicit_root.c_str(), nullptr));
  std::string err;
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  EXPECT_EQ(private_dir_of(packed, &err), preset);
  EXPECT_FALSE(trace_has_line(err, {"cache root"})) << err;
  env_drop(&c.env, "QIR_GLOBAL_TEMP");
  env_put(&c.env, "QIR_GLOBAL_TMPDIR", explicit_root);
  std::string dir = private_dir_of(packed, &err);
  EXPECT_TRUE(starts_with(dir, explicit_root + "\\qir-6a6f65\\cache-")) << dir << "\n" << err;
  EXPECT_FALSE(trace_has_line(err, {"CacheRoot policy"})) << err;
  EXPECT_FALSE(path_exists(c.dir + "\\machine"));
  EXPECT_TRUE(list_dir(temp).empty());
}

TEST_F(CacheRootPolicy, AnotherTypeIsPassedOverAnUnusableRootGivesWayToTheTempRoot) {
  struct policy_case {
    const char* type;
    const char* value;
    const char* root;        // "{dir}" the case's folder
    const char* trace_line;  // a fragment of the trace's reason
  };
  const policy_case cases[] = {
      {"REG_DWORD", "7", "{dir}\\local\\packed", "of type 4, not a string: ignored"},
      {"REG_SZ", "%NOT_SET%\\x", "{dir}\\temp", "%NOT_SET% not set: not used"},
      {"REG_SZ", "{TEMPDIR}\\x", "{dir}\\temp", "{TEMPDIR} an unknown placeholder: not used"},
  };
  for (const policy_case& pc : cases) {
    SCOPED_TRACE(std::string(pc.type) + " " + pc.value);
    remove_policy();
    set_policy(pc.type, pc.value);
    std::string err;
    std::string dir = private_dir_of(packed, &err);
    std::string root = pc.root;
    root.replace(0, 5, c.dir);
    EXPECT_TRUE(starts_with(dir, root + "\\qir-6a6f65\\cache-")) << dir << "\n" << err;
    EXPECT_TRUE(trace_has_line(err, {pc.trace_line})) << err;
  }
}

}  // namespace
