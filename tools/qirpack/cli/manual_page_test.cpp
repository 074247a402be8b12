// The manual page: written from the option table, so every option is in it as the
// usage text shows it, and it renders with no warning from groff.
#include "tools/qirpack/cli/manual_page.h"

#include <gtest/gtest.h>

#include "qir_version.h"
#include "tools/qirpack/cli/options.h"
#include "tools/qirpack/testing/test_support.h"

namespace {

TEST(ManualPage, RoffTextEscapesWhatRoffWouldRead) {
  struct roff_case {
    const char* text;
    const char* roff;
  } cases[] = {
      {"--clean[=VALUE]", "\\-\\-clean[=VALUE]"},
      {"-o APP.exe", "\\-o APP.exe"},
      {"a per-process directory", "a per-process directory"},
      {"[--launcher QIRL.exe]", "[\\-\\-launcher QIRL.exe]"},
      {"APP.exe|-x", "APP.exe|\\-x"},
      {"a\\b", "a\\eb"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'starts with a quote", "\\&'starts with a quote"},
      {"", ""},
  };
  for (const roff_case& c : cases) EXPECT_EQ(roff_text(c.text), c.roff) << c.text;
}

TEST(ManualPage, ShowsEveryOptionAndRendersCleanly) {
  std::string page = manual_page();
  EXPECT_NE(page.find(".TH QIRPACK 1 \"\" \"qir " QIR_VERSION "\""), std::string::npos) << page;
  EXPECT_NE(page.find(".SH NAME\nqirpack \\- "), std::string::npos);
  for (const option_row& row : option_table()) {
    std::string tag = row.short_name ? "\\fB" + roff_text(row.short_name) + "\\fR, " : "";
    tag += "\\fB" + roff_text(row.name) + "\\fR";
    EXPECT_NE(page.find(".TP\n" + tag), std::string::npos) << row.name;
  }
  std::filesystem::path file = fresh_test_dir("manual_page") / "qirpack.1";
  write_text(file, page);
  std::string out;
  ASSERT_EQ(run_command({"groff", "-man", "-Tutf8", "-ww", "-z", file.string()}, &out), 0) << out;
  EXPECT_EQ(out, "") << "groff warns";
  ASSERT_EQ(run_command({"groff", "-man", "-Tascii", "-P-cbou", file.string()}, &out), 0) << out;
  for (const option_row& row : option_table())
    EXPECT_NE(out.find(option_form(row, false)), std::string::npos) << row.name << "\n" << out;
  // What a reader of a manual page looks for besides the options, rendered.
  for (const char* part : {"\nENVIRONMENT\n", "LUA_PATH_5_4", "\nEXAMPLES\n", "qirpack -o app.exe main.lua",
                           "qirpack.lua", "\n       --     The arguments after it are inputs"})
    EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
}

}  // namespace
