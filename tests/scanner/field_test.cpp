// Cold starts on a machine that does not leave new files alone: an on-access scanner
// that holds each new file for a while without sharing, and a temp root with too little
// room. The launcher waits for what a scanner holds within its retry budget, and fails
// with its message when the budget is spent or the disk is full, leaving no partial file
// and no copy behind; the next run, with the scanner gone or room made, succeeds.
#include "tests/cache/cache_support.h"
#include "tests/harness/wide.h"
#include "tests/security/security_support.h"

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// The scanner of this folder, watching root while it lives.
class scanner {
 public:
  scanner(const std::string& dir, const std::string& root, unsigned hold_ms)
      : ready_(join(dir, "scanner-ready")), stop_(join(dir, "scanner-stop")), count_(join(dir, "scanner-count")) {
    std::string line = quote_arg(artefact("tests/scanner/qir_scanner.exe")) + " " + quote_arg(root) + " " +
                       std::to_string(hold_ms) + " " + quote_arg(ready_) + " " + quote_arg(stop_) + " " +
                       quote_arg(count_);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    std::vector<char> buffer(line.begin(), line.end());
    buffer.push_back('\0');
    // It inherits this test's environment, and with it the tag that marks the test's
    // processes. Under Wine a start now and then fails, or the new process dies before
    // its start has completed: such a start is tried again, as the harness does.
    for (int attempt = 1; attempt <= 5 && !watching(); attempt++) {
      if (attempt > 1) Sleep(20 * attempt);
      if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &process_)) {
        std::fprintf(stderr, "scanner: start %d failed with error %lu\n", attempt, GetLastError());
        process_.hProcess = nullptr;
        continue;
      }
      CloseHandle(process_.hThread);
      for (int waited = 0; waited < 20000 && !path_exists(ready_); waited += 5) {
        if (WaitForSingleObject(process_.hProcess, 5) == WAIT_OBJECT_0) break;
      }
      if (watching()) break;
      // Not ready in time: ended before the next try, so that none is left running.
      if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.hProcess, 1);
        WaitForSingleObject(process_.hProcess, 5000);
      }
      DWORD code = 0;
      GetExitCodeProcess(process_.hProcess, &code);
      std::fprintf(stderr, "scanner: start %d ended with %lu before it was ready\n", attempt, code);
      CloseHandle(process_.hProcess);
      process_.hProcess = nullptr;
    }
  }
  ~scanner() { stop(); }
  bool watching() const { return process_.hProcess && path_exists(ready_); }
  // Ends it (its holds with it); the number of files it held, or -1.
  long stop() {
    if (!process_.hProcess) return held_;
    write_file(stop_, "");
    if (WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) {
      TerminateProcess(process_.hProcess, 1);
      WaitForSingleObject(process_.hProcess, 5000);
    }
    CloseHandle(process_.hProcess);
    process_.hProcess = nullptr;
    std::string text;
    if (read_file(count_, &text)) held_ = std::strtol(text.c_str(), nullptr, 10);
    return held_;
  }

 private:
  std::string ready_, stop_, count_;
  PROCESS_INFORMATION process_ = {};
  long held_ = -1;
};

const char* const launcher_exit = "7";
// What the probe writes on stderr when it runs; the launcher adds nothing on success.
const char* const probe_err = "probe err\n";

std::vector<std::string> probe_run_env(const std::string& report, const std::string& root) {
  std::vector<std::string> env = launcher_env(report, root);
  env_put(&env, "PROBE_EXIT", launcher_exit);
  env_put(&env, "PROBE_ACTIONS", "load:qirfix1.dll;load:qirfix2.dll;load:qirfix3.dll");
  return env;
}

// The one cache directory below the base, or "".
std::string cache_dir_in(const std::string& base) {
  for (const std::string& name : list_dir(base))
    if (name.rfind("cache-", 0) == 0 && is_directory(join(base, name))) return join(base, name);
  return "";
}

// What a run that ended must have left: only complete files under their final names
// and no copies (a file may be missing when its write failed).
std::string partial_files(const std::string& base, const std::vector<cache_file>& expected) {
  std::string problems;
  for (const std::string& p : part_files(base)) problems += "left behind: " + p + "\n";
  std::string cache = cache_dir_in(base);
  if (cache.empty()) return problems;
  for (const cache_file& f : expected) {
    std::string bytes;
    if (read_file(join(cache, f.name), &bytes) && bytes != f.bytes) problems += "partial: " + f.name + "\n";
  }
  return problems;
}

run_options with_env(const std::vector<std::string>& env) {
  run_options options;
  options.env = env;
  return options;
}

bool loaded_all(const std::string& out) {
  for (const std::string& lib : probe_library_names())
    if (out.find("loaded " + lib + "\n") == std::string::npos) return false;
  return true;
}

struct scanner_row {
  const char* title;
  int launchers;
};
void PrintTo(const scanner_row& row, std::ostream* os) { *os << row.title; }

const scanner_row scanner_rows[] = {{"alone", 1}, {"several_at_once", 4}};

class BesideScanner : public testing::TestWithParam<scanner_row> {};

// The scanner holds every new file 1.5 s: within the default budget.
TEST_P(BesideScanner, ColdStartSucceeds) {
  const scanner_row& row = GetParam();
  std::string dir = scratch(std::string("scanner-") + row.title);
  std::string root = join(dir, "root");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  std::vector<cache_file> expected = expected_cache(probe_launcher());
  ASSERT_FALSE(expected.empty());
  scanner watch(dir, root, 1500);
  ASSERT_TRUE(watch.watching());

  std::vector<std::string> programs(row.launchers, probe_launcher());
  std::vector<std::vector<std::string>> args(row.launchers);
  std::vector<run_options> options(row.launchers);
  for (int i = 0; i < row.launchers; i++)
    options[i].env = probe_run_env(join(dir, "report-" + std::to_string(i) + ".txt"), root);
  ULONGLONG started = GetTickCount64();
  std::vector<run_result> results = run_many(programs, args, options);
  ULONGLONG took = GetTickCount64() - started;
  long held = watch.stop();
  std::printf("%d launcher(s) beside the scanner: %llu ms\n", row.launchers, took);

  for (const run_result& r : results) {
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7u) << r.err;
    EXPECT_EQ(r.err, probe_err);
    EXPECT_TRUE(loaded_all(r.out)) << r.out;
  }
  std::string base = base_dir_of(root), cache = cache_dir_in(base);
  ASSERT_NE(cache, "");
  EXPECT_EQ(cache_differences(cache, expected), "");
  EXPECT_EQ(part_files(base), std::vector<std::string>{});
  // The scanner got hold of every file, so the launchers did meet its holds.
  EXPECT_GE(held, static_cast<long>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Scanner, BesideScanner, testing::ValuesIn(scanner_rows),
                         [](const testing::TestParamInfo<scanner_row>& info) { return std::string(info.param.title); });

// A scanner that holds files longer than the budget (cut to 1 s here): the run fails
// (the extraction message and status 255), complete files only; once the scanner is
// gone the next run succeeds from the same cache.
TEST(ScannerBeyondBudget, FailsWithTheMessageThenTheNextRunSucceeds) {
  std::string dir = scratch("scanner-beyond-budget");
  std::string root = join(dir, "root");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  std::vector<cache_file> expected = expected_cache(probe_launcher());
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> env = probe_run_env(join(dir, "report.txt"), root);
  env_put(&env, "QIR_GLOBAL_RETRY_MS", "1000");
  std::string base = base_dir_of(root);
  {
    scanner watch(dir, root, 30000);
    ASSERT_TRUE(watch.watching());
    ULONGLONG started = GetTickCount64();
    run_result r = run(probe_launcher(), {}, with_env(env));
    std::printf("failing run beside the scanner: %llu ms\n", GetTickCount64() - started);
    std::string cache = cache_dir_in(base);
    ASSERT_NE(cache, "");
    // The hold meets the check of the written files (the extraction message of the file
    // the scanner holds at that moment, whichever it is, and 255), or, when the scanner
    // got hold of the interpreter only after that check, its start (-1 and the line that
    // says why, as for any interpreter that cannot be started).
    if (r.exit_code == 255u) {
      std::vector<std::string> messages;
      for (size_t i = 0; i < expected.size(); i++)
        messages.push_back(utf8_of_code_page(probe_launcher() + ": extraction of " + cache + "/" + expected[i].name +
                                             (i == 0 ? " (custom Perl interpreter)" : "") + " failed (errno=13)\r\n"));
      EXPECT_NE(std::find(messages.begin(), messages.end(), r.err), messages.end()) << r.err;
    } else {
      EXPECT_EQ(r.exit_code, 0xFFFFFFFFul) << r.err;
      std::string start_failure = utf8_of_code_page(probe_launcher() + ": the interpreter " + cache + "/" +
                                                    expected[0].name + " cannot be started: error ");
      EXPECT_EQ(r.err.rfind(start_failure, 0), 0u) << r.err;
    }
    EXPECT_EQ(r.out, "") << "the interpreter ran";
    EXPECT_EQ(partial_files(base, expected), "");
    EXPECT_GE(watch.stop(), 1);
  }
  run_result again = run(probe_launcher(), {}, with_env(env));
  EXPECT_EQ(again.exit_code, 7u) << again.err;
  EXPECT_EQ(again.err, probe_err);
  EXPECT_TRUE(loaded_all(again.out)) << again.out;
  EXPECT_EQ(cache_differences(cache_dir_in(base), expected), "");
}

// A small file system of its own, mounted from the Unix side (the tests run as root)
// and unmounted however the test ends.
class small_disk {
 public:
  explicit small_disk(const std::string& windows_dir) : dir_(unix_path(windows_dir)) {
    std::string q = shell_quote(dir_);
    unix_shell("umount -l " + q, &why_);  // a mount an earlier, killed run left
    mounted_ = unix_shell("mount -t tmpfs -o size=2m tmpfs " + q, &why_);
  }
  ~small_disk() {
    if (mounted_) unix_shell("umount -l " + shell_quote(dir_), &why_);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Fills it, then frees free_bytes; true when that worked.
  bool leave_free(unsigned long free_bytes) {
    std::string filler = shell_quote(dir_ + "/filler");
    std::string ignored;
    unix_shell("cat /dev/zero >" + filler, &ignored);  // fails once the disk is full
    return unix_shell("truncate -s -" + std::to_string(free_bytes) + " " + filler, &why_);
  }
  bool make_room() { return unix_shell("rm -f " + shell_quote(dir_ + "/filler"), &why_); }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

TEST(FullDisk, GivesNoSpaceThenSucceedsOnceThereIsRoom) {
  std::string dir = scratch("full-disk");
  std::string root = join(dir, "root");
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
  small_disk disk(root);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why();
  std::vector<cache_file> expected = expected_cache(probe_launcher());
  ASSERT_FALSE(expected.empty());
  unsigned long payload = 0;
  for (const cache_file& f : expected) payload += static_cast<unsigned long>(f.bytes.size());
  // Room for the directories and part of the payload, not all of it.
  ASSERT_TRUE(disk.leave_free(payload / 2)) << disk.why();
  std::vector<std::string> env = probe_run_env(join(dir, "report.txt"), root);
  std::string base = base_dir_of(root);

  run_result full = run(probe_launcher(), {}, with_env(env));
  EXPECT_EQ(full.exit_code, 255u);
  EXPECT_EQ(full.err.rfind(utf8_of_code_page(probe_launcher() + ": extraction of "), 0), 0u) << full.err;
  EXPECT_NE(full.err.find(" failed (errno=28)\r\n"), std::string::npos) << full.err;
  EXPECT_EQ(full.out, "") << "the interpreter ran";
  EXPECT_EQ(partial_files(base, expected), "");

  ASSERT_TRUE(disk.make_room()) << disk.why();
  run_result roomy = run(probe_launcher(), {}, with_env(env));
  EXPECT_EQ(roomy.exit_code, 7u) << roomy.err;
  EXPECT_EQ(roomy.err, probe_err);
  EXPECT_TRUE(loaded_all(roomy.out)) << roomy.out;
  EXPECT_EQ(cache_differences(cache_dir_in(base), expected), "");
  EXPECT_EQ(part_files(base), std::vector<std::string>{});
}

}  // namespace
