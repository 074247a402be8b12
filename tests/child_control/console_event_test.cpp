// Ctrl-C on the console: the launcher leaves the decision to the interpreter, cleans up
// and exits with the interpreter's status.
#include "tests/child_control/child_support.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct ctrl_c_row {
  const char* title;
  bool catches;  // the interpreter handles Ctrl-C and exits with 5
};

void PrintTo(const ctrl_c_row& row, std::ostream* os) { *os << row.title; }

const ctrl_c_row ctrl_c_rows[] = {
    {"caught_by_the_interpreter", true},
    {"default_handling", false},
};

class CtrlC : public testing::TestWithParam<ctrl_c_row> {
 protected:
  static void TearDownTestSuite() { EXPECT_TRUE(release_own_console()) << "the console's host still runs"; }
};

// Runs program on the test's console with the row's actions, sends Ctrl-C once the
// probe is ready, and waits.
run_result run_with_ctrl_c(const std::string& program, const ctrl_c_row& row, launch_case* c, bool* sent) {
  named_event ready;
  env_put(&c->env, "PROBE_ACTIONS", row.catches ? "catch:5:" + ready.name : "ready:" + ready.name + ";sleep:60000");
  *sent = false;
  std::thread sender([&] {
    if (ready.wait(60000)) *sent = send_ctrl_c();
  });
  run_result r = run(program, {}, c->options());
  sender.join();
  return r;
}

TEST_P(CtrlC, InterpreterDecidesAndCleanModeLeavesNothing) {
  const ctrl_c_row& row = GetParam();
  ASSERT_TRUE(use_own_console());
  launch_case c = make_case();
  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");
  env_put(&c.env, "QIR_TEMP", c.dir);  // for the probe run on its own, which writes nothing there

  // What the interpreter decides when it runs on its own is what the launcher's caller
  // must see: 5 when it catches the event, else the platform's default handling.
  bool sent = false;
  run_result alone = run_with_ctrl_c(artefact("tests/probe/probe.exe"), row, &c, &sent);
  ASSERT_TRUE(sent) << "the probe never got ready: " << alone.err;
  if (row.catches) {
    EXPECT_EQ(alone.exit_code, 5u);
  }

  env_drop(&c.env, "QIR_TEMP");
  run_result r = run_with_ctrl_c(probe_launcher(), row, &c, &sent);
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(sent) << "the probe never got ready: " << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, alone.exit_code) << r.err;
  if (row.catches) {
    EXPECT_NE(r.out.find("caught console event 0"), std::string::npos) << r.out;
  }
  // The launcher lived to remove its per-process directory and the mark beside it.
  EXPECT_EQ(list_dir(base_dir(c.root, "6a6f65")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Console, CtrlC, testing::ValuesIn(ctrl_c_rows),
                         [](const testing::TestParamInfo<ctrl_c_row>& info) { return info.param.title; });

}  // namespace
