// The launcher's own failures: the three messages byte for byte with status 255, and
// an interpreter that cannot be started: -1 and one line that says why.
#include "tests/harness/wide.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

// The launcher leaves stderr in the runtime's text mode: each "\n" of a message reaches
// the pipe as CR LF. It runs in UTF-8, the tests in their code page.
std::string line(const std::string& text) { return utf8_of_code_page(text) + "\r\n"; }

TEST(Fatal, PrivateDirectoryCannotBeCreated) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\missing\\preset";
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  run_result r = run(probe_launcher(), {"a"}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 255u);
  EXPECT_EQ(r.err,
            line(probe_launcher() + ": creation of private cache subdirectory " + preset + " failed (errno= 2)"));
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(path_exists(c.report));
}

// A directory stands where record `blocked` of the payload must be written (0 is the
// interpreter, written under the launcher's base name).
struct blocked_row {
  const char* title;
  int blocked;
};

void PrintTo(const blocked_row& row, std::ostream* os) { *os << row.title; }

const blocked_row blocked_rows[] = {{"interpreter", 0},
                                    {"first_library", 1},
                                    {"second_library", 2},
                                    {"last_library", 3}};

class Blocked : public testing::TestWithParam<blocked_row> {};

TEST_P(Blocked, ExtractionFailsWithMessage) {
  int blocked = GetParam().blocked;
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  ASSERT_TRUE(CreateDirectoryA(preset.c_str(), nullptr));
  std::vector<std::string> names = {"qirl_probe.exe"};
  for (const std::string& name : probe_library_names()) names.push_back(name);
  ASSERT_TRUE(CreateDirectoryA((preset + "\\" + names[blocked]).c_str(), nullptr));
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);

  run_result r = run(probe_launcher(), {}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 255u);
  std::string path = preset + "/" + names[blocked];
  std::string expected = blocked == 0 ? line(probe_launcher() + ": extraction of " + path +
                                             " (custom Perl interpreter) failed (errno=13)")
                                      : line(probe_launcher() + ": extraction of " + path + " failed (errno=13)");
  EXPECT_EQ(r.err, expected);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(path_exists(c.report));

  // Records before the blocked one were written, in order; none after it.
  std::vector<std::string> payload = probe_payload();
  for (int i = 0; i < 4; i++) {
    std::string file = preset + "\\" + names[i];
    if (i < blocked) {
      EXPECT_EQ(file_size(file), file_size(payload[i])) << file;
    } else if (i > blocked) {
      EXPECT_FALSE(path_exists(file)) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Blocked, testing::ValuesIn(blocked_rows),
                         [](const testing::TestParamInfo<blocked_row>& info) { return info.param.title; });

// One line: the launcher, the interpreter's path, then the system's error and its text.
void expect_start_failure(const std::string& err, const std::string& interpreter, const std::string& error_and_more) {
  std::string head = utf8_of_code_page(probe_launcher() + ": the interpreter " + interpreter +
                                       " cannot be started: error " + error_and_more);
  EXPECT_TRUE(starts_with(err, head)) << "expected one line beginning with\n  " << head << "\ngot\n  " << err;
  EXPECT_TRUE(err.size() > 2 && err.find("\r\n") == err.size() - 2) << err;
}

// The interpreter's file is present with the right size but held open for writing:
// starting it fails once the retry budget is spent; -1 and the message.
TEST(Fatal, InterpreterHeldOpenCannotStart) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  ASSERT_TRUE(CreateDirectoryA(preset.c_str(), nullptr));
  std::string interpreter = preset + "\\qirl_probe.exe";
  ASSERT_TRUE(copy_file(probe_payload()[0], interpreter));
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  env_put(&c.env, "QIR_GLOBAL_RETRY_MS", "100");

  HANDLE held = CreateFileA(interpreter.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  run_result r = run(probe_launcher(), {}, c.options());
  CloseHandle(held);

  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0xFFFFFFFFul);
  expect_start_failure(r.err, preset + "/qirl_probe.exe", "");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(path_exists(c.report));
}

// The interpreter's file has the right size but is no program, in a directory the
// caller named (QIR_GLOBAL_TEMP): the launcher leaves what it finds there alone, even
// told by an inherited QIR_HEAL that it may heal. -1, and the message with error 193
// and the advice.
TEST(Fatal, InterpreterOfRightSizeButNoProgram) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  ASSERT_TRUE(CreateDirectoryA(preset.c_str(), nullptr));
  std::string interpreter = preset + "\\qirl_probe.exe";
  std::string garbage(static_cast<size_t>(file_size(probe_payload()[0])), 'Q');
  ASSERT_TRUE(write_file(interpreter, garbage));
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  env_put(&c.env, "QIR_HEAL", "1");

  run_result r = run(probe_launcher(), {}, c.options());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0xFFFFFFFFul);
  expect_start_failure(r.err, preset + "/qirl_probe.exe", "193: ");
  EXPECT_NE(r.err.find("; the file is damaged or is no program for this system: delete it, and the next start "
                       "writes it afresh\r\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
  std::string after;
  ASSERT_TRUE(read_file(interpreter, &after));
  EXPECT_TRUE(after == garbage);
}

}  // namespace
