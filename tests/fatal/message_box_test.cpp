// A launcher without a standard error stream, started as a desktop shortcut starts a
// windowed program (no console, no standard handles), shows each message it would print
// in a box titled with its file name, and ends as it would have: the box of a fatal
// failure is read here, closed with its OK button, and the status is 255 (-1 for an
// interpreter that cannot be started). With stderr
// redirected the message goes there and no box appears; a failure without a message
// stays silent.
//
// Needs an X display: with_display.sh runs this program with DISPLAY naming an Xvfb of
// its own, and every launcher gets that DISPLAY in its block.
#include "tests/fatal/box_watch.h"
#include "tests/harness/wide.h"
#include "tests/launch/launch_support.h"
#include "tests/security/security_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::string windowed_title() { return "qirl_probe_windowed.exe"; }

struct fatal_row {
  const char* title;
  bool detached;    // else stderr is a pipe
  bool extraction;  // else the private directory cannot be created
};

void PrintTo(const fatal_row& row, std::ostream* os) { *os << row.title; }

const fatal_row fatal_rows[] = {
    {"detached_creation", true, false},
    {"detached_extraction", true, true},
    {"redirected_creation", false, false},
    {"redirected_extraction", false, true},
};

class FatalMessage : public Sink, public testing::WithParamInterface<fatal_row> {};

TEST_P(FatalMessage, ReachesTheUserOnce) {
  const fatal_row& row = GetParam();
  launch_case c = make_case();
  std::string preset, message;
  if (row.extraction) {
    // A directory where the second library must be written.
    preset = c.dir + "\\preset";
    ASSERT_TRUE(CreateDirectoryA(preset.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((preset + "\\" + probe_library_names()[1]).c_str(), nullptr));
    message = probe_launcher_windowed() + ": extraction of " + preset + "/" + probe_library_names()[1] +
              " failed (errno=13)";
  } else {
    preset = c.dir + "\\missing\\preset";
    message = probe_launcher_windowed() + ": creation of private cache subdirectory " + preset + " failed (errno= 2)";
  }
  message = utf8_of_code_page(message);  // as the launcher writes it and as the box shows it
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  run_options options = c.options();
  options.detached = row.detached;

  watched_run w = run_watched(probe_launcher_windowed(), {"a"}, options);
  ASSERT_TRUE(w.result.started);
  EXPECT_FALSE(w.result.timed_out);
  EXPECT_EQ(w.result.exit_code, 255u);
  EXPECT_EQ(w.result.out, "");
  EXPECT_FALSE(path_exists(c.report));
  if (row.detached) {
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].title, windowed_title());
    EXPECT_EQ(w.boxes[0].text, message);
    EXPECT_EQ(w.result.err, "");
  } else {
    EXPECT_EQ(w.boxes.size(), 0u) << w.boxes[0].text;
    EXPECT_EQ(w.result.err, message + "\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FatalMessage, testing::ValuesIn(fatal_rows),
                         [](const testing::TestParamInfo<fatal_row>& info) { return info.param.title; });

// A refusal is not fatal: its box comes, and once it is closed the run goes on from a
// directory of its own and the interpreter runs.
TEST_F(Sink, RefusalIsShownAndTheRunGoesOn) {
  launch_case c = make_case();
  std::string base = base_dir(c.root, user_tag("joe"));
  ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
  std::string why;
  ASSERT_TRUE(unix_shell("chmod 777 " + shell_quote(unix_path(base)), &why)) << why;
  run_options options = c.options();
  options.detached = true;

  watched_run w = run_watched(probe_launcher_windowed(), {}, options);
  ASSERT_TRUE(w.result.started);
  EXPECT_EQ(w.result.exit_code, 0u);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].title, windowed_title());
  EXPECT_TRUE(starts_with(w.boxes[0].text, utf8_of_code_page(probe_launcher_windowed() + ": refused " + base + ": ")))
      << w.boxes[0].text;
  EXPECT_EQ(w.boxes[0].text.find('\n'), std::string::npos) << w.boxes[0].text;
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid);
  EXPECT_TRUE(starts_with(env_value(report, "QIR_TEMP"), base + "-")) << env_value(report, "QIR_TEMP");
}

// An interpreter that cannot be started: a windowed program without a console says why
// in its box, once, then exits with -1.
TEST_F(Sink, StartFailureIsShown) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  ASSERT_TRUE(CreateDirectoryA(preset.c_str(), nullptr));
  std::string interpreter = preset + "\\qirl_probe_windowed.exe";
  ASSERT_TRUE(write_file(interpreter, std::string(static_cast<size_t>(file_size(probe_payload()[0])), 'Q')));
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  run_options options = c.options();
  options.detached = true;

  watched_run w = run_watched(probe_launcher_windowed(), {}, options);
  ASSERT_TRUE(w.result.started);
  EXPECT_EQ(w.result.exit_code, 0xFFFFFFFFul);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].title, windowed_title());
  std::string head = utf8_of_code_page(probe_launcher_windowed() + ": the interpreter " + preset +
                                       "/qirl_probe_windowed.exe cannot be started: error 193: ");
  EXPECT_TRUE(starts_with(w.boxes[0].text, head)) << w.boxes[0].text;
  EXPECT_EQ(w.boxes[0].text.find('\n'), std::string::npos) << w.boxes[0].text;
  EXPECT_FALSE(path_exists(c.report));
}

// The code-page message of a launcher whose code page is not UTF-8 (a console program
// here, started detached: it has no console either), in the path's exact characters, and
// titled with the name the program's file has.
TEST_F(Sink, CodePageMessageInExactCharacters) {
  std::string dir = utf8_of_code_page(scratch_path("e2e/fatal-code-page"));
  wide_remove_all(dir);
  std::string temp = dir + "\\Временная";
  std::string program = dir + "\\app.exe";
  ASSERT_TRUE(wide_make_dirs(temp));
  ASSERT_TRUE(wide_copy_file(utf8_of_code_page(artefact(LEGACY_LAUNCHER)), program));
  run_options options;
  options.env = base_env(dir + "\\report.txt");
  options.env.push_back("TEMP=" + temp);
  options.env.push_back("USERNAME=joe");
  options.cwd = dir;
  options.detached = true;

  watched_run w = run_watched(program, {}, options, true);
  ASSERT_TRUE(w.result.started);
  EXPECT_EQ(w.result.exit_code, 255u);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].title, "app.exe");
  EXPECT_EQ(w.boxes[0].text, program + ": TEMP: " + temp +
                                 " holds characters that this system's code page (1252) cannot spell; "
                                 "Windows 10 version 1903 and later run this program in UTF-8");
  EXPECT_TRUE(wide_list_dir(temp).empty());
}

// No temp root qualifies: the launcher ends with 255 and says nothing, box or not.
TEST_F(Sink, NoTempRootStaysSilent) {
  launch_case c = make_case();
  run_options options;
  options.env = base_env(c.report);
  options.cwd = readonly_drive() + "\\";
  options.detached = true;
  // C:\TEMP, the one fixed candidate outside the drive R:, is made for a moment by a test
  // of the temp-root order that may run beside this one.
  if (path_exists("C:\\TEMP")) GTEST_SKIP() << "C:\\TEMP exists: a temp root would qualify";

  watched_run w = run_watched(probe_launcher_windowed(), {}, options);
  ASSERT_TRUE(w.result.started);
  if (w.result.exit_code == 0 && path_exists("C:\\TEMP")) GTEST_SKIP() << "C:\\TEMP appeared during the run";
  EXPECT_EQ(w.result.exit_code, 255u);
  EXPECT_EQ(w.boxes.size(), 0u) << w.boxes[0].text;
  EXPECT_FALSE(path_exists(c.report));
}

}  // namespace
