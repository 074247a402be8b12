// The ".qir archive as first argument" rule, as the launcher's cache mode and the host
// both apply it.
#include "formats/archive_argument.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunsQirArchive, Table) {
  struct rule_case {
    const char* path;
    const char* arg1;  // may be nullptr: no entry 1
    bool runs;
  };
  const rule_case cases[] = {
      {"C:\\tools\\qirl.exe", "app.qir", true},
      {"C:\\tools\\QIRL.EXE", "APP.QIR", true},
      {"C:\\tools\\QirL.Exe", "dir\\App.Qir", true},
      {"qirl.exe", "app.qir", true},  // the whole path
      {"QIRL.exe", ".qir", true},     // entry 1 exactly ".qir"
      {"\\qirl.exe", "a.qir", true},
      {"C:\\tools\\\\qirl.exe", "a.qir", true},
      {"C:\\tools\\myqirl.exe", "app.qir", false},  // more letters in front
      {"xqirl.exe", "app.qir", false},
      {"C:/tools/qirl.exe", "app.qir", false},  // only the backslash separates
      {"C:qirl.exe", "app.qir", false},
      {"C:\\tools\\qirl.exe", nullptr, false},
      {"C:\\tools\\qirl.exe", "", false},
      {"C:\\tools\\qirl.exe", "qir", false},  // shorter than 4
      {"C:\\tools\\qirl.exe", "app.qirx", false},
      {"C:\\tools\\qirl.exe", "app.qi", false},
      {"C:\\tools\\qirl.exe", "app_qir", false},
      {"C:\\tools\\qirl.exe.bak", "app.qir", false},
      {"C:\\tools\\qirl.ex", "app.qir", false},
      {"irl.exe", "app.qir", false},
      {"", "app.qir", false},
      {"C:\\tools\\app.exe", "app.qir", false},
      {nullptr, "app.qir", false},
  };
  for (const rule_case& c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "(none)") + " | " + (c.arg1 ? c.arg1 : "(none)"));
    EXPECT_EQ(runs_qir_archive(c.path, c.arg1), c.runs);
  }
}

}  // namespace
