/*
 * Sets up one launcher run per test and reads back what the probe interpreter reported, plus small
 * checks on the names and paths in that report. make_scratch builds a fresh directory for the
 * current test with a writable TMPDIR and a report path, then run_launcher runs a program there
 * and parses the report. The remaining helpers inspect the report's environment or the shape of
 * the launcher's private directory paths. make_scratch must be called from inside a running test,
 * because it takes its directory name from gtest's current test.
 */
#include "tests/harness/e2e_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>

namespace {

// Exactly 40 characters, each a digit or a lower-case a to f; an upper-case "A" fails.
bool hex40(const std::string& text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  return true;
}

// An empty string fails, so a bare "temp-" with no process id after it is not a temp directory.
bool digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

// Backslashes and colons in the suite or test name become '_' so they cannot act as Windows path
// separators or a drive mark. A '/' from a parameterised suite name stays and adds a directory
// level. The result of CreateDirectoryA is not checked.
scratch make_scratch(const std::string& sub) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("launcher_runs/") + info->test_suite_name() + "/" + info->name();
  for (char& c : name)
    if (c == '\\' || c == ':') c = '_';
  if (!sub.empty()) name += "/" + sub;
  scratch s;
  s.dir = fresh_dir(name);
  s.report = s.dir + "\\report.txt";
  s.tmpdir = s.dir + "\\tmpdir";
  CreateDirectoryA(s.tmpdir.c_str(), nullptr);
  s.env = base_env(s.report);
  env_put(&s.env, "TMPDIR", s.tmpdir);
  return s;
}

// The report is deleted first so a report left by an earlier run in the same scratch cannot be
// read as this run's. private_dir stays empty when QIR_TEMP is absent.
launch run_launcher(const std::string& program, const std::vector<std::string>& args, const scratch& s) {
  DeleteFileA(s.report.c_str());
  run_options options;
  options.env = s.env;
  options.cwd = s.dir;
  launch l;
  l.run = run(program, args, options);
  l.report = read_probe_report(s.report);
  if (const std::string* temp = report_env(l.report, "QIR_TEMP")) l.private_dir = *temp;
  return l;
}

std::string describe(const launch& l) {
  return "started " + std::to_string(l.run.started) + ", timed out " + std::to_string(l.run.timed_out) + ", exit " +
         std::to_string(l.run.exit_code) + ", stdout [" + l.run.out + "], stderr [" + l.run.err + "]";
}

std::optional<std::string> seen(const probe_report& report, const std::string& name) {
  if (const std::string* value = report_env(report, name)) return *value;
  return std::nullopt;
}

// A duplicate that differs only in case counts twice, so "Path=a" and "PATH=b" give 2 for "path".
// An entry must have '=' directly after the name, so "PATHEXT=x" does not count.
int entries_named(const probe_report& report, const std::string& name) {
  int n = 0;
  for (const std::string& entry : report.environ) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; i++)
      same = std::toupper(static_cast<unsigned char>(entry[i])) == std::toupper(static_cast<unsigned char>(name[i]));
    n += same;
  }
  return n;
}

// USER is tried before USERNAME, and an empty value is skipped. With USER empty and USERNAME "joe"
// the tag is "6a6f65"; with neither set it is the tag of "SYSTEM".
std::string tag_seen(const probe_report& report) {
  for (const char* name : {"USER", "USERNAME"}) {
    std::optional<std::string> value = seen(report, name);
    if (value && !value->empty()) return user_tag(*value);
  }
  return user_tag("SYSTEM");
}

// When the path is shorter than the prefix, compare is non-zero, so substr is never reached with
// an offset past the end.
bool is_cache_dir_of(const std::string& path, const std::string& root, const std::string& tag) {
  std::string prefix = root + "\\qir-" + tag + "\\cache-";
  return path.compare(0, prefix.size(), prefix) == 0 && hex40(path.substr(prefix.size()));
}

bool is_temp_dir_of(const std::string& path, const std::string& root, const std::string& tag) {
  std::string prefix = root + "\\qir-" + tag + "\\temp-";
  return path.compare(0, prefix.size(), prefix) == 0 && digits(path.substr(prefix.size()));
}

// "C:\a\b" gives "C:\a" and "C:\" gives "C:"; a path without a backslash gives "".
std::string parent_of(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string last_of(const std::string& path) {
  size_t cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "abc" against "abd" gives 2, and "ab" against "abc" gives 2, the length of the shorter string.
size_t first_difference(const std::string& a, const std::string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return i;
  return a.size() == b.size() ? std::string::npos : n;
}
