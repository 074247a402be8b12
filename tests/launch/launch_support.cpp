#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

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
