// Ctrl-C on the console: the launcher leaves the decision to the interpreter, cleans up
// and exits with the interpreter's status.
#include "tests/child_control/child_support.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct ctrl_c_row {
  const char* title;
  bool catches;              // the interpreter handles Ctrl-C and exits with 5
  unsigned long exit_code;   // what the launcher's caller sees
};

void PrintTo(const ctrl_c_row& row, std::ostream* os) { *os << row.title; }

const ctrl_c_row ctrl_c_rows[] = {
    {"caught_by_the_interpreter", true, 5},
    // The interpreter's default handling ends it with the Ctrl-C status.
    {"default_handling", false, 0xC000013Aul},
};

class CtrlC : public testing::TestWithParam<ctrl_c_row> {};

TEST_P(CtrlC, InterpreterDecidesAndCleanModeLeavesNothing) {
  const ctrl_c_row& row = GetParam();
  ASSERT_TRUE(use_own_console());
  launch_case c = make_case();
  named_event ready;
  ASSERT_NE(ready.handle, nullptr);
  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");
  env_put(&c.env, "PROBE_ACTIONS", row.catches ? "catch:5:" + ready.name : "ready:" + ready.name + ";sleep:60000");

  bool sent = false;
  std::thread sender([&] {
    if (ready.wait(60000)) sent = send_ctrl_c();
  });
  run_result r = run(probe_launcher(), {}, c.options());
  sender.join();

  ASSERT_TRUE(r.started);
  ASSERT_TRUE(sent) << "the probe never got ready: " << r.err;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
  if (row.catches) EXPECT_NE(r.out.find("caught console event 0"), std::string::npos) << r.out;
  // The launcher lived to remove its per-process directory and the mark beside it.
  EXPECT_EQ(list_dir(base_dir(c.root, "6a6f65")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Console, CtrlC, testing::ValuesIn(ctrl_c_rows),
                         [](const testing::TestParamInfo<ctrl_c_row>& info) { return info.param.title; });

}  // namespace
