// A launcher whose system code page is not UTF-8 (Windows before 10 version 1903, here
// a launcher without the manifest setting under Wine's code page 1252): names the code
// page spells work as before; a path it cannot spell stops the run with a message that
// names it, and nothing is put anywhere else.
#include "tests/harness/harness.h"
#include "tests/harness/wide.h"

#include <gtest/gtest.h>

namespace {

const std::string shared_temp = "C:\\windows\\temp";

struct legacy_run {
  std::string dir, program, temp, report;
  run_result result;
  probe_report probe;
};

// The legacy launcher copied as folder\program, run there with TEMP=dir\temp_name.
legacy_run run_legacy(const std::string& label, const std::string& folder, const std::string& temp_name,
                      const std::string& user, const std::vector<std::string>& args) {
  legacy_run l;
  // fresh_dir's narrow removal cannot reach names outside the code page.
  l.dir = utf8_of_code_page(scratch_path("e2e/legacy-" + label));
  wide_remove_all(l.dir);
  std::string where = l.dir + "\\" + folder;
  l.program = where + "\\app.exe";
  l.temp = l.dir + "\\" + temp_name;
  l.report = l.dir + "\\report.txt";
  EXPECT_TRUE(wide_make_dirs(where));
  EXPECT_TRUE(wide_make_dirs(l.temp));
  EXPECT_TRUE(wide_copy_file(utf8_of_code_page(artefact(LEGACY_LAUNCHER)), l.program));
  run_options options;
  options.env = base_env(l.report);
  options.env.push_back("TEMP=" + l.temp);
  options.env.push_back("WinDir=C:\\windows");
  options.env.push_back("USERNAME=" + user);
  options.cwd = where;
  options.timeout_ms = 60000;
  wide_remove_all(shared_temp + "\\qir-" + user_tag(user));
  l.result = run_wide(l.program, args, options);
  l.probe = read_probe_report(code_page_of(l.report));  // in the build tree, which it spells
  return l;
}

std::string value(const probe_report& r, const std::string& name) {
  const std::string* v = report_env(r.wide, name);
  return v ? *v : "<unset>";
}

TEST(LegacyCodePage, NamesTheCodePageSpellsWorkAsBefore) {
  // "Jürgen" in code page 1252 is 4a fc 72 67 65 6e: the tag stays the code page's bytes.
  legacy_run l = run_legacy("spelt", "Café", "Tëmp", "Jürgen", {"naïve", "€ 5"});
  ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
  ASSERT_TRUE(l.probe.valid);
  EXPECT_EQ(value(l.probe, "QIR_PROGNAME"), l.program);
  EXPECT_EQ(value(l.probe, "QIR_ARGV_1"), "naïve");
  EXPECT_EQ(value(l.probe, "QIR_ARGV_2"), "€ 5");
  std::string base = l.temp + "\\qir-4afc7267656e\\cache-";
  EXPECT_EQ(value(l.probe, "QIR_TEMP").compare(0, base.size(), base), 0) << value(l.probe, "QIR_TEMP");
}

TEST(LegacyCodePage, UserNameOutsideTheCodePageGetsItsUtf8Tag) {
  legacy_run l = run_legacy("user", "app", "temp", "Юрий日", {});
  ASSERT_EQ(l.result.exit_code, 0u) << l.result.err;
  std::string base = l.temp + "\\qir-" + user_tag("Юрий日") + "\\cache-";
  EXPECT_EQ(value(l.probe, "QIR_TEMP").compare(0, base.size(), base), 0) << value(l.probe, "QIR_TEMP");
}

TEST(LegacyCodePage, UnspeltPathsStopWithAMessage) {
  struct unspelt_case {
    const char* label;
    const char* folder;
    const char* temp;
    const char* named;  // what the message names
  };
  const unspelt_case cases[] = {
      {"folder", "日本", "temp", "the program's path"},
      {"temp", "app", "Временная", "TEMP"},
  };
  for (const unspelt_case& c : cases) {
    SCOPED_TRACE(c.label);
    legacy_run l = run_legacy(c.label, c.folder, c.temp, "joe", {});
    EXPECT_EQ(l.result.exit_code, 255u);
    EXPECT_FALSE(l.probe.valid);  // the interpreter never ran
    std::string exact = std::string(c.label) == "folder" ? l.program : l.temp;
    std::string expected = std::string(": ") + c.named + ": " + exact +
                           " holds characters that this system's code page (1252) cannot spell";
    EXPECT_NE(l.result.err.find(expected), std::string::npos) << l.result.err;
    EXPECT_TRUE(wide_list_dir(l.temp).empty());
    EXPECT_FALSE(wide_exists(shared_temp + "\\qir-" + user_tag("joe")));
  }
}

}  // namespace
