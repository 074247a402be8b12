// A preset private directory (QIR_GLOBAL_TEMP, which reaches the launcher as QIR_TEMP):
// no selection happens, and the directory goes to the front of the library variables.
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

const char* const library_variables[] = {"LD_LIBRARY_PATH",   "LIBPATH",   "LIBRARY_PATH", "PATH",
                                         "DYLD_LIBRARY_PATH", "SHLIB_PATH"};

TEST(PresetTemp, UsedAsItIsWithoutSelection) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";  // missing: the launch step creates it
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");  // ignored beside QIR_GLOBAL_TEMP
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_EQ(env_value(report, "QIR_TEMP"), preset);
  EXPECT_EQ(report_env(report, "QIR_CLEAN"), nullptr);
  EXPECT_EQ(report.module_path, preset + "\\qirl_probe.exe");
  // The temp root was not looked at: no base directory was made.
  EXPECT_TRUE(list_dir(c.root).empty());
  EXPECT_TRUE(is_directory(preset));
}

// An inherited QIR_TEMP is removed at start: it is no preset.
TEST(PresetTemp, InheritedQirTempIsNotAPreset) {
  launch_case c = make_case();
  std::string inherited = c.dir + "\\inherited";
  CreateDirectoryA(inherited.c_str(), nullptr);
  env_put(&c.env, "QIR_TEMP", inherited);
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_TRUE(starts_with(env_value(report, "QIR_TEMP"), c.root + "\\qir-6a6f65\\")) << env_value(report, "QIR_TEMP");
  EXPECT_TRUE(list_dir(inherited).empty());
}

// Each library variable in one of four states; four runs rotate the states so that
// every variable meets every state.
enum class state { unset, empty, containing, other };

const char* const state_names[] = {"unset", "empty", "containing", "other"};

std::string old_value(state s, const std::string& preset) {
  switch (s) {
    case state::empty:
      return "";
    case state::containing:
      return "C:\\a;" + preset + "\\sub;C:\\b";  // inside a longer entry: still contained
    default:
      break;
  }
  // Another directory, and the preset in other letters: not contained, byte for byte.
  std::string upper = preset;
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return "C:\\other;" + upper;
}

class LibraryVariables : public testing::TestWithParam<int> {};

TEST_P(LibraryVariables, PresetGoesInFrontUnlessContained) {
  int rotation = GetParam();
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  state states[6];
  for (int i = 0; i < 6; i++) {
    states[i] = static_cast<state>((i + rotation) % 4);
    if (states[i] != state::unset) env_put(&c.env, library_variables[i], old_value(states[i], preset));
  }
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  for (int i = 0; i < 6; i++) {
    std::string expected;
    switch (states[i]) {
      case state::unset:
      case state::empty:
        expected = preset;
        break;
      case state::containing:
        expected = old_value(states[i], preset);
        break;
      case state::other:
        expected = preset + ";" + old_value(states[i], preset);
        break;
    }
    EXPECT_EQ(env_value(report, library_variables[i]), expected)
        << library_variables[i] << " was " << state_names[static_cast<int>(states[i])];
  }
}

INSTANTIATE_TEST_SUITE_P(Rotations, LibraryVariables, testing::Values(0, 1, 2, 3));

// A PATH equal to the preset is left as it is.
TEST(PresetTemp, PathEqualToPresetUnchanged) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  env_put(&c.env, "PATH", preset);
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_EQ(env_value(report, "PATH"), preset);
}

}  // namespace
