// The probe launcher run from folders named in CJK and in Cyrillic, with such a temp
// root, user name and arguments: cold, warm and in clean mode. The probe carries no
// manifest, so its wide view (UTF-8 of what the system holds) is what is compared.
#include "tests/harness/harness.h"
#include "tests/harness/wide.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct unicode_case {
  const char* label;    // ASCII scratch name
  const char* folder;   // where the launcher lies, and the working directory
  const char* program;  // the launcher's file name
  const char* temp;     // the temp root, beside the folder
  const char* user;
  std::vector<std::string> args;
};

const unicode_case cases[] = {
    {"cjk", "日本語のフォルダ", "程序.exe", "一時 ディレクトリ", "Jürgen日", {"日本 語", "😀", "naïve\\", "名\"前", ""}},
    {"cyrillic",
     "Папка",
     "программа.exe",
     "Временная папка",
     "Юрий",
     {"аргумент", "два слова", "C:\\Папка с пробелом\\"}},
};

struct layout {
  std::string dir, folder, program, temp, base, report;
};

layout prepare(const unicode_case& c) {
  layout l;
  // fresh_dir's narrow removal cannot reach names outside the code page.
  l.dir = utf8_of_code_page(scratch_path(std::string("e2e/unicode-") + c.label));
  wide_remove_all(l.dir);
  l.folder = l.dir + "\\" + c.folder;
  l.program = l.folder + "\\" + c.program;
  l.temp = l.dir + "\\" + c.temp;
  l.base = l.temp + "\\qir-" + user_tag(c.user);  // hex of the name's UTF-8 bytes
  l.report = l.dir + "\\report.txt";
  EXPECT_TRUE(wide_make_dirs(l.folder));
  EXPECT_TRUE(wide_make_dirs(l.temp));
  EXPECT_TRUE(wide_copy_file(utf8_of_code_page(probe_launcher()), l.program));
  return l;
}

std::vector<std::string> env_of(const unicode_case& c, const layout& l, bool clean) {
  std::vector<std::string> env = base_env(l.report);
  env.push_back("TEMP=" + l.temp);
  env.push_back("WinDir=C:\\windows");
  env.push_back("USERNAME=" + std::string(c.user));
  env.push_back("PATH=C:\\windows\\system32");
  if (clean) env.push_back("QIR_GLOBAL_CLEAN=1");
  return env;
}

// Runs the launcher and checks every published variable, argument and path against the
// exact characters; returns the private directory it used.
std::string run_and_check(const unicode_case& c, const layout& l, bool clean) {
  wide_remove_all(l.report);
  run_options options;
  options.env = env_of(c, l, clean);
  options.cwd = l.folder;
  options.timeout_ms = 60000;
  run_result r = run_wide(l.program, c.args, options);
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(r.out, "probe out\n");

  probe_report report = read_probe_report(code_page_of(l.report));  // in the build tree, which it spells
  EXPECT_TRUE(report.valid);
  std::vector<std::string> argv = {l.program};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(report.wide.argv, argv);

  const probe_view& w = report.wide;
  auto value = [&](const std::string& name) {
    const std::string* v = report_env(w, name);
    return v ? *v : std::string("<unset>");
  };
  EXPECT_EQ(value("QIR_PROGNAME"), l.program);
  EXPECT_EQ(value("QIR_ARGC"), std::to_string(argv.size()));
  for (size_t i = 0; i < argv.size(); i++) EXPECT_EQ(value("QIR_ARGV_" + std::to_string(i)), argv[i]) << i;

  std::string temp = value("QIR_TEMP");
  std::string prefix = l.base + (clean ? "\\temp-" : "\\cache-");
  EXPECT_EQ(temp.compare(0, prefix.size(), prefix), 0) << temp;
  EXPECT_EQ(value("QIR_CLEAN"), clean ? "1" : "<unset>");
  EXPECT_EQ(value("PATH"), temp + ";C:\\windows\\system32");
  EXPECT_EQ(w.module_path, temp + "\\" + c.program);
  EXPECT_EQ(w.cwd, l.folder);
  return temp;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UnicodeLaunch, ColdWarmAndClean) {
  const std::string windir_base_of = "C:\\windows\\temp\\qir-";
  for (const unicode_case& c : cases) {
    SCOPED_TRACE(c.label);
    layout l = prepare(c);
    wide_remove_all(windir_base_of + user_tag(c.user));

    // Cold: the cache lies under the given temp root, with every file under its name.
    std::string cache = run_and_check(c, l, false);
    EXPECT_EQ(wide_list_dir(l.base), std::vector<std::string>{cache.substr(l.base.size() + 1)});
    std::vector<std::string> expected = probe_library_names();
    expected.push_back(c.program);
    expected.push_back(".qir-program");  // the record of the program that made the cache
    EXPECT_EQ(sorted(wide_list_dir(cache)), sorted(expected));
    std::vector<std::string> payload = probe_payload();
    EXPECT_EQ(wide_file_size(cache + "\\" + c.program), file_size(payload[0]));
    for (size_t i = 1; i < payload.size(); i++)
      EXPECT_EQ(wide_file_size(cache + "\\" + expected[i - 1]), file_size(payload[i]));

    // Warm: the same directory, nothing written again.
    unsigned long long written = wide_write_time(cache + "\\" + c.program);
    EXPECT_EQ(run_and_check(c, l, false), cache);
    EXPECT_EQ(wide_write_time(cache + "\\" + c.program), written);

    // Clean: a per-process directory beside the cache, gone after the run.
    std::string own = run_and_check(c, l, true);
    EXPECT_NE(own, cache);
    EXPECT_FALSE(wide_exists(own));
    EXPECT_EQ(wide_list_dir(l.base).size(), 1u);

    // Never the shared directory instead.
    EXPECT_FALSE(wide_exists(windir_base_of + user_tag(c.user)));
  }
}

}  // namespace
