// A launcher ended before its interpreter takes the interpreter with it; one that ends
// normally leaves running what the interpreter left running.
#include "tests/child_control/child_support.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

namespace {

// The launcher alone is terminated, not the harness's job around it (which would end
// the whole tree by itself): the interpreter must go too, and the next run removes the
// per-process directory the killed one could not.
TEST(KilledLauncher, InterpreterEndsAndNextRunReclaimsItsDirectory) {
  launch_case c = make_case();
  named_event ready;
  ASSERT_NE(ready.handle, nullptr);
  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");
  env_put(&c.env, "PROBE_ACTIONS", "ready:" + ready.name + ";sleep:60000");

  killed_launch k;
  run_and_kill_when_ready(probe_launcher(), c.options(), ready, &k);
  const run_result& r = k.result;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(k.killed) << r.err;
  EXPECT_EQ(r.exit_code, 9u);
  EXPECT_TRUE(k.interpreter_found);
  EXPECT_TRUE(k.interpreter_ended) << "the interpreter outlived its killed launcher";
  // The harness ends a tree whose output stays open 10 s after its program exited: the
  // interpreter must have gone with the launcher, not by that.
  EXPECT_FALSE(r.output_held) << "the interpreter outlived its killed launcher";

  std::string base = base_dir(c.root, "6a6f65");
  std::string left = base + "\\temp-" + std::to_string(k.pid);
  ASSERT_TRUE(is_directory(left)) << "the killed run left no directory to reclaim";
  ASSERT_TRUE(path_exists(left + ".clean"));

  env_drop(&c.env, "PROBE_ACTIONS");
  run_result next = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(next.exit_code, 0u) << next.err;
  EXPECT_EQ(list_dir(base), std::vector<std::string>{});
}

TEST(NormalExit, ProcessLeftByTheInterpreterKeepsRunning) {
  launch_case c = make_case();
  env_put(&c.env, "PROBE_ACTIONS", "leave:60000");
  env_put(&c.env, "PROBE_HOLDER_DIR", c.dir);
  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");
  run_result r = run(probe_launcher(), {}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  unsigned long pid = left_pid(r.out);
  ASSERT_NE(pid, 0u) << r.out << r.err;
  HANDLE left = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  ASSERT_NE(left, nullptr) << "the process the interpreter left is gone";
  // The launcher has exited and closed its job: the process must still run.
  EXPECT_EQ(WaitForSingleObject(left, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(left, 0);
  EXPECT_EQ(WaitForSingleObject(left, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(left);
}

}  // namespace
