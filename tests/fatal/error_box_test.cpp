// A windowed program whose Lua code fails at top level, started as a desktop shortcut
// starts it (no console, no standard handles): the reference host shows the error and
// its traceback in a box titled with the program's name, the text that stderr gets
// where there is one, and the program ends with status 1 once the box is closed. Packed
// with --no-error-box it shows none. The programs are packed here, with qirpack.exe and
// qirl.exe, from a main.lua written here.
#include "tests/fatal/box_watch.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const char* const failing_main = "local function fail() error(\"the application failed: \\u{fc}n\\u{ef}\") end\n"
                                 "fail()\n";

struct error_row {
  const char* title;
  bool no_error_box;  // packed with --no-error-box
};

void PrintTo(const error_row& row, std::ostream* os) { *os << row.title; }

const error_row error_rows[] = {
    {"boxed", false},
    {"without_box", true},
};

class LuaError : public Sink, public testing::WithParamInterface<error_row> {
 protected:
  // The two programs, each named app.exe: packed --windowed, and also --no-error-box.
  static void SetUpTestSuite() {
    std::string dir = fresh_dir("fatal/lua-error");
    ASSERT_TRUE(CreateDirectoryA((dir + "\\app").c_str(), nullptr));
    ASSERT_TRUE(write_file(dir + "\\app\\main.lua", failing_main));
    for (bool quiet : {false, true}) {
      std::string out = dir + (quiet ? "\\quiet" : "\\boxed");
      ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
      std::vector<std::string> args{"-o", out + "\\app.exe", "--launcher", artefact("qirl.exe"), "--windowed"};
      if (quiet) args.push_back("--no-error-box");
      args.push_back(dir + "\\app");
      run_options options;
      options.env = base_env(dir + "\\unused-report.txt");
      run_result packed = run(artefact("tools/qirpack/qirpack.exe"), args, options);
      ASSERT_EQ(packed.exit_code, 0u) << packed.err;
    }
    programs_dir = dir;
  }
  static std::string program(bool quiet) { return programs_dir + (quiet ? "\\quiet\\app.exe" : "\\boxed\\app.exe"); }
  static inline std::string programs_dir;
};

// What stderr holds, as the box shows it: lines ended by "\n", no line end at the end.
std::string as_box_text(const std::string& err) {
  std::string out;
  for (char c : err)
    if (c != '\r') out += c;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_P(LuaError, ReachesTheUserUnlessTheProgramSaysNo) {
  const error_row& row = GetParam();
  launch_case c = make_case();
  // With stderr redirected the error goes there, box or not: what the user is to see.
  watched_run shown = run_watched(program(row.no_error_box), {}, c.options());
  ASSERT_TRUE(shown.result.started);
  EXPECT_EQ(shown.result.exit_code, 1u);
  EXPECT_EQ(shown.boxes.size(), 0u);
  std::string message = as_box_text(shown.result.err);
  EXPECT_EQ(message.rfind("app.exe: main.lua:1: the application failed: \xc3\xbcn\xc3\xaf\nstack traceback:\n", 0), 0u)
      << message;
  EXPECT_NE(message.find("\n\tmain.lua:2: in main chunk"), std::string::npos) << message;

  // Started as a shortcut starts it: the box, or nothing.
  run_options options = c.options();
  options.detached = true;
  watched_run w = run_watched(program(row.no_error_box), {}, options);
  ASSERT_TRUE(w.result.started);
  EXPECT_FALSE(w.result.timed_out);
  EXPECT_EQ(w.result.exit_code, 1u);
  if (row.no_error_box) {
    EXPECT_EQ(w.boxes.size(), 0u) << w.boxes[0].text;
    return;
  }
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].title, "app.exe");
  EXPECT_EQ(w.boxes[0].text, message);
}

INSTANTIATE_TEST_SUITE_P(Table, LuaError, testing::ValuesIn(error_rows),
                         [](const testing::TestParamInfo<error_row>& info) { return info.param.title; });

}  // namespace
