/*
 * Helpers the launch tests share. make_case builds a scratch directory named after the running
 * test (test_slug), with a report file path, a root directory, and an environment that points the
 * probe at the report and the launcher at the root. launch_case::options turns that case into run
 * options. env_value reads one variable from the probe's report. write_rooted_launcher writes a
 * launcher copy whose cache-root record has been filled in. trace_has_line searches the launcher's
 * stderr trace.
 */
#include "tests/launch/launch_support.h"
#include "tests/harness/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

// Parameterized names hold '/', e.g. suite "Table/Blocked" and name
// "ExtractionFailsWithMessage/interpreter" become
// "Table_Blocked.ExtractionFailsWithMessage_interpreter", one path component.
std::string test_slug() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string slug = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : slug)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  return slug;
}

launch_case make_case() {
  launch_case c;
  c.dir = fresh_dir("launch/" + test_slug());
  c.report = c.dir + "\\report.txt";
  c.root = c.dir + "\\root";
  CreateDirectoryA(c.root.c_str(), nullptr);
  c.env = base_env(c.report);
  c.env.push_back("QIR_TMPDIR=" + c.root);
  c.env.push_back("USER=joe");
  return c;
}

run_options launch_case::options() const {
  run_options options;
  options.env = env;
  options.cwd = dir;
  return options;
}

std::string env_value(const probe_report& report, const std::string& name) {
  const std::string* value = report_env(report, name);
  return value ? *value : std::string("<unset>");
}

bool write_rooted_launcher(const std::string& path, const std::string& text) {
  std::string image;
  if (!read_file(probe_launcher(), &image)) return false;
  // The record is the 18-byte marker followed by 238 zero bytes; capping text at 237 leaves at
  // least the last byte zero as its end.
  const std::string unfilled = std::string("__QIR_CACHE_ROOT__") + std::string(238, '\0');
  size_t at = image.find(unfilled);
  // The marker must occur exactly once; a second hit after at would make the patched spot
  // ambiguous.
  if (at == std::string::npos || image.find(unfilled, at + 1) != std::string::npos || text.size() > 237) return false;
  // Overwriting in place keeps the image's size and every offset; e.g. a 4-byte text fills bytes
  // at+18..at+21 and leaves 234 zeros.
  image.replace(at + 18, text.size(), text);
  return write_file(path, image);
}

bool trace_has_line(const std::string& err, const std::vector<std::string>& fragments) {
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(start, end - start);
    // Only trace lines, those beginning "[qir ", can match; a CR left before the split '\n' does
    // not hinder find.
    bool all = line.rfind("[qir ", 0) == 0;
    for (const std::string& f : fragments) all = all && line.find(utf8_of_code_page(f)) != std::string::npos;
    if (all) return true;
    start = end + 1;
  }
  return false;
}
