// Message boxes of a program under test, read and closed from the test process: what
// the launcher's and the host's boxes are tested with.
//
// Needs an X display: with_display.sh runs the test program with DISPLAY naming an Xvfb
// of its own, and every program run_watched starts gets that DISPLAY in its block.
#pragma once

#include "tests/harness/harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A variable of this process's environment, or "".
std::string variable(const char* name);

struct box {
  std::string title;
  std::string text;  // the box's message, UTF-8
};

struct watched_run {
  run_result result;
  std::vector<box> boxes;  // each box the program showed, in order
};

// Runs program with the display in its block and every box it shows read and closed
// with its OK button. A box that nobody closed would hold the run until its timeout.
// wide: through the harness's wide path (names beyond the code page).
watched_run run_watched(const std::string& program, const std::vector<std::string>& args, run_options options,
                        bool wide = false);

// A test that shows boxes: it needs the display, and asks for Wine's desktop itself.
class Sink : public testing::Test {
 protected:
  void SetUp() override;
};
