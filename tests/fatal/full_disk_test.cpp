// A temp root on a file system too small for the payload: the run ends with the
// extraction message and status 255, and a directory this run made only for itself (the
// per-process directory of clean mode, or one that replaced a refused directory) is
// gone, its removal mark too. A file system without a free inode fails the creation of
// the per-process directory the same way. A read-only temp root fails the creation of
// the base directory, and the message names the base.
//
// The file systems are small tmpfs mounts that with_tmpfs.sh makes around this program:
// QIR_TEST_TMPFS names one of 2 MiB, QIR_TEST_NO_INODES one whose inodes are all taken,
// QIR_TEST_READ_ONLY one mounted read-only.
#include "tests/harness/wide.h"
#include "tests/launch/launch_support.h"
#include "tests/security/security_support.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

std::string variable(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The launcher's stderr is in text mode: "\n" arrives as CR LF, and in UTF-8. The error
// number is not compared: it is the writer's business which one a full disk gives.
void expect_message(const std::string& err, const std::string& head) {
  std::string utf8 = utf8_of_code_page(head);
  EXPECT_TRUE(starts_with(err, utf8) && ends_with(err, ")\r\n") && err.find('\n') == err.size() - 1)
      << "expected one line beginning with\n  " << utf8 << "\ngot\n  " << err;
}

constexpr long long page = 4096;  // what tmpfs allocates a file's bytes in

long long pages_of(long long bytes) { return (bytes + page - 1) / page * page; }

// Takes all free space of the file system of dir but `room` bytes, with a file of real
// zeros (a sparse file would take nothing). The file is removed by the caller.
bool fill_leaving(const std::string& dir, const std::string& filler, long long room) {
  ULARGE_INTEGER free_bytes;
  if (!GetDiskFreeSpaceExA(dir.c_str(), &free_bytes, nullptr, nullptr)) return false;
  long long take = static_cast<long long>(free_bytes.QuadPart) - room;
  if (take < 0) return false;
  HANDLE file = CreateFileA(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  static const std::string zeros(64 * 1024, '\0');
  bool ok = true;
  for (long long left = take; left > 0 && ok;) {
    DWORD n = static_cast<DWORD>(left < static_cast<long long>(zeros.size()) ? left : zeros.size()), written = 0;
    ok = WriteFile(file, zeros.data(), n, &written, nullptr) && written == n;
    left -= n;
  }
  CloseHandle(file);
  return ok;
}

struct full_row {
  const char* title;
  bool clean;    // QIR_GLOBAL_CLEAN=1; else cache mode with a refused base directory
  int fails_at;  // the payload record that does not fit
};

void PrintTo(const full_row& row, std::ostream* os) { *os << row.title; }

const full_row full_rows[] = {
    {"clean_interpreter_does_not_fit", true, 0},
    {"clean_last_library_does_not_fit", true, 3},
    {"refused_base_last_library_does_not_fit", false, 3},
};

class FullDisk : public testing::TestWithParam<full_row> {};

TEST_P(FullDisk, NothingOfTheRunIsLeft) {
  const full_row& row = GetParam();
  std::string mount = variable("QIR_TEST_TMPFS");
  ASSERT_FALSE(mount.empty()) << "QIR_TEST_TMPFS is not set: run through with_tmpfs.sh";
  std::string root = mount + "\\" + row.title;
  std::string filler = mount + "\\filler";
  std::string report = fresh_dir("fatal/" + test_slug()) + "\\report.txt";
  remove_all(root);
  DeleteFileA(filler.c_str());
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  std::string base = base_dir(root, user_tag("joe"));

  std::vector<std::string> env = base_env(report);
  env.push_back("QIR_TMPDIR=" + root);
  env.push_back("USER=joe");
  if (row.clean) {
    env.push_back("QIR_GLOBAL_CLEAN=1");
  } else {
    // Everyone may write into the base: it is refused, and the run takes a directory of
    // its own beside it.
    ASSERT_TRUE(CreateDirectoryA(base.c_str(), nullptr));
    std::string why;
    ASSERT_TRUE(unix_shell("chmod 777 " + shell_quote(unix_path(base)), &why)) << why;
  }

  // Room for the records before the one that must fail, and half of that one.
  std::vector<std::string> payload = probe_payload();
  long long room = 0;
  for (int i = 0; i < row.fails_at; i++) room += pages_of(file_size(payload[i]));
  room += pages_of(file_size(payload[row.fails_at]) / 2);
  ASSERT_GE(file_size(payload[row.fails_at]), 4 * page) << "the record that must fail is too small to tell";
  ASSERT_TRUE(fill_leaving(mount, filler, room));

  run_options options;
  options.env = env;
  options.cwd = fresh_dir("fatal/" + test_slug() + "-cwd");
  options.timeout_ms = 60000;
  unsigned long pid = 0;
  run_result r = run_prepared(probe_launcher(), {}, options, [&](unsigned long id) { pid = id; });
  DeleteFileA(filler.c_str());
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 255u) << r.err;
  EXPECT_FALSE(path_exists(report));  // the interpreter never ran

  std::vector<std::string> names = {"qirl_probe.exe"};
  for (const std::string& name : probe_library_names()) names.push_back(name);
  if (row.clean) {
    std::string dir = base + "\\temp-" + std::to_string(pid);
    std::string what = row.fails_at == 0 ? " (custom Perl interpreter)" : "";
    expect_message(r.err,
                   probe_launcher() + ": extraction of " + dir + "/" + names[row.fails_at] + what + " failed (errno=");
    EXPECT_EQ(list_dir(base), std::vector<std::string>{}) << "the per-process directory or its mark is left";
  } else {
    std::string refusal = utf8_of_code_page(probe_launcher() + ": refused " + base + ": ");
    ASSERT_TRUE(starts_with(r.err, refusal)) << r.err;
    std::string rest = r.err.substr(r.err.find('\n') + 1);
    expect_message(rest, probe_launcher() + ": extraction of " + base + "-");
    EXPECT_NE(rest.find("/" + names[row.fails_at] + " failed (errno="), std::string::npos) << rest;
    EXPECT_EQ(list_dir(base), std::vector<std::string>{});
  }
  EXPECT_EQ(list_dir(root), std::vector<std::string>{"qir-" + user_tag("joe")})
      << "a directory of this run is left beside the base";
  remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Table, FullDisk, testing::ValuesIn(full_rows),
                         [](const testing::TestParamInfo<full_row>& info) { return info.param.title; });

// No inode is free for the per-process directory: the creation message, 255, and
// nothing in the base. The base itself is made here, before the inodes run out.
TEST(NoInodes, CreationFailsAndLeavesNothing) {
  std::string mount = variable("QIR_TEST_NO_INODES");
  ASSERT_FALSE(mount.empty()) << "QIR_TEST_NO_INODES is not set: run through with_tmpfs.sh";
  std::string base = base_dir(mount, user_tag("joe"));
  ASSERT_TRUE(is_directory(base)) << "with_tmpfs.sh makes the base directory";
  ASSERT_EQ(list_dir(base), std::vector<std::string>{});

  std::string report = fresh_dir("fatal/" + test_slug()) + "\\report.txt";
  run_options options;
  options.env = base_env(report);
  options.env.push_back("QIR_TMPDIR=" + mount);
  options.env.push_back("USER=joe");
  options.env.push_back("QIR_GLOBAL_CLEAN=1");
  options.cwd = fresh_dir("fatal/" + test_slug() + "-cwd");
  options.timeout_ms = 60000;
  unsigned long pid = 0;
  run_result r = run_prepared(probe_launcher(), {}, options, [&](unsigned long id) { pid = id; });
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 255u) << r.err;
  expect_message(r.err, probe_launcher() + ": creation of private cache subdirectory " + base + "\\temp-" +
                            std::to_string(pid) + " failed (errno= ");
  EXPECT_EQ(list_dir(base), std::vector<std::string>{});
  EXPECT_FALSE(path_exists(report));
}

// A temp root that passes the writability test but takes nothing: the base cannot be
// made, nor a directory beside it. The creation message names the base, the directory
// whose creation failed, not a random name beside it; nothing is left.
class ReadOnlyRoot : public testing::TestWithParam<bool> {};

TEST_P(ReadOnlyRoot, MessageNamesTheBase) {
  std::string mount = variable("QIR_TEST_READ_ONLY");
  ASSERT_FALSE(mount.empty()) << "QIR_TEST_READ_ONLY is not set: run through with_tmpfs.sh";
  std::string report = fresh_dir("fatal/" + test_slug()) + "\\report.txt";
  run_options options;
  options.env = base_env(report);
  options.env.push_back("QIR_TMPDIR=" + mount);
  options.env.push_back("USER=joe");
  if (GetParam()) options.env.push_back("QIR_GLOBAL_CLEAN=1");
  options.cwd = fresh_dir("fatal/" + test_slug() + "-cwd");
  options.timeout_ms = 60000;
  run_result r = run(probe_launcher(), {}, options);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 255u) << r.err;
  EXPECT_EQ(r.err, utf8_of_code_page(probe_launcher() + ": creation of private cache subdirectory " +
                                     base_dir(mount, user_tag("joe")) + " failed (errno= 13)\r\n"));
  EXPECT_EQ(list_dir(mount), std::vector<std::string>{});
  EXPECT_FALSE(path_exists(report));
}

INSTANTIATE_TEST_SUITE_P(Modes, ReadOnlyRoot, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "clean" : "cache"; });

}  // namespace
