// The cache directory's name, end to end: the trailer's 40 characters, or the sha1sum
// of the keyed file (recorded by make_fixtures.sh) when there is no usable trailer.
#include "tests/cache/cache_support.h"
#include "tests/harness/wide.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// The exit code handed to each run through PROBE_EXIT; runs that should succeed are checked for 7,
// while a run where the launcher itself fails is expected to exit with 255.
constexpr const char* probe_exit = "7";

// Pads name with pad up to exactly 40 characters, so name must not be longer than 40. For example,
// "wild*card?" (10 characters) gets 30 underscores.
std::string pad40(const std::string& name, char pad) { return name + std::string(40 - name.size(), pad); }

// One launch with its directories: case_dir from scratch, root inside it, and base as base_dir_of
// reports for that root.
struct named_run {
  launch l;
  std::string case_dir, root, base;
};

// Runs launcher with a temp root of its own inside a fresh case directory.
named_run run_in_fresh_root(const std::string& case_name, const std::string& launcher,
                            const std::vector<std::string>& args = {}, const std::string& cwd = "") {
  named_run r;
  // The root is made inside the case directory, so listing case_dir afterwards shows only what the
  // run added beside it.
  r.case_dir = scratch(case_name);
  r.root = join(r.case_dir, "root");
  CreateDirectoryA(r.root.c_str(), nullptr);
  r.base = base_dir_of(r.root);
  // The report goes beside root, not under it, so root's listing shows only what the launcher
  // made.
  std::vector<std::string> env = launcher_env(join(r.case_dir, "report.txt"), r.root);
  env_put(&env, "PROBE_EXIT", probe_exit);
  r.l = run_launcher(launcher, args, env, cwd);
  return r;
}

// The run succeeded from cache-<name> and nothing else was made under the temp root.
void expect_cache_named(const named_run& r, const std::string& launcher, const std::string& name) {
  // Started and not timed out are asserted first; the exit code and the listings mean nothing
  // otherwise.
  ASSERT_TRUE(r.l.result.started);
  ASSERT_FALSE(r.l.result.timed_out);
  EXPECT_EQ(r.l.result.exit_code, 7u) << r.l.result.err;
  std::string cache = join(r.base, "cache-" + name);
  // Exactly one entry under base: a second cache directory, or any stray file, fails here.
  EXPECT_EQ(list_dir(r.base), std::vector<std::string>{"cache-" + name});
  // Nothing beside the base directory and the report, at any level above it.
  std::vector<std::string> top_list = list_dir(r.case_dir);
  std::set<std::string> top(top_list.begin(), top_list.end());
  EXPECT_EQ(top, (std::set<std::string>{"report.txt", "root"}));
  // The temp root holds only the per-user directory named by user_tag.
  EXPECT_EQ(list_dir(r.root), std::vector<std::string>{"qir-" + user_tag(test_user)});
  // cache_differences returns an empty string when the cache's files match expected_cache.
  EXPECT_EQ(cache_differences(cache, expected_cache(launcher)), "");
  ASSERT_TRUE(r.l.report.valid);
  // The report's module directory and its QIR_TEMP both have to be the cache, which shows the run
  // happened from there.
  EXPECT_TRUE(same_path(module_dir(r.l.report), cache)) << r.l.report.module_path;
  const std::string* temp = report_env(r.l.report, "QIR_TEMP");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(*temp, cache);
}

struct name_case {
  const char* fixture;
  // Empty expected means the fixture's recorded sha1sum is the name, as in the test that reads
  // this field.
  std::string expected;  // empty: the fixture's sha1sum
  std::string outside;   // a path the name would reach if it were used; must stay absent
};

// Names taken from a trailer are used as they stand: "short" stays five characters, and the
// odd-chars name is padded to 40 by pad40. Every case with an empty expected falls back to the
// digest. For bad-drive, the outside path is where the trailer would lead if it were used.
const name_case name_cases[] = {
    {"named.exe", "0123456789abcdef0123456789abcdef01234567", ""},
    {"odd-chars.exe", pad40("Odd name, v1.0 (test) ~!@#$%^&_+=[]{};'", '_'), ""},
    {"short-name.exe", "short", ""},
    {"plain.exe", "", ""},
    {"lower-marker.exe", "", ""},
    {"nonzero-marker.exe", "", ""},
    {"bad-backslash.exe", "", ""},
    {"bad-slash.exe", "", ""},
    {"bad-colon.exe", "", ""},
    {"bad-drive.exe", "", pad40("Z:\\tmp\\escaped-to-a-drive", '_')},
    {"bad-control.exe", "", ""},
    {"bad-newline.exe", "", ""},
    {"bad-delete.exe", "", ""},
    {"bad-dots4.exe", "", ""},
    {"bad-dots40.exe", "", ""},
    {"bad-dot1.exe", "", ""},
    {"bad-dot2.exe", "", ""},
    {"bad-empty.exe", "", ""},
};

// Lets gtest print a case as its fixture's file name.
void PrintTo(const name_case& c, std::ostream* os) { *os << c.fixture; }

class CacheName : public ::testing::TestWithParam<name_case> {};

TEST_P(CacheName, DirectoryIsNamedByTrailerOrDigest) {
  const name_case& c = GetParam();
  std::string launcher = fixture(c.fixture);
  ASSERT_TRUE(path_exists(launcher)) << launcher << ": run through cache_e2e.sh";
  // A missing recorded sha1sum gives an empty name, which the next assertion reports by fixture.
  std::string name = c.expected.empty() ? fixture_sha1(c.fixture) : c.expected;
  ASSERT_EQ(name.empty(), false) << "no sha1sum recorded for " << c.fixture;
  // The outside path is removed first, so its absence afterwards shows the launcher did not create
  // it.
  if (!c.outside.empty()) remove_all(c.outside);

  named_run r = run_in_fresh_root(std::string("name-") + c.fixture, launcher);
  expect_cache_named(r, launcher, name);
  if (!c.outside.empty()) {
    EXPECT_FALSE(path_exists(c.outside)) << c.outside;
  }
}

// Test names drop the last four characters (".exe") and replace each non-alphanumeric character
// with '_'. For example, "bad-dots4.exe" becomes "bad_dots4".
INSTANTIATE_TEST_SUITE_P(Fixtures, CacheName, ::testing::ValuesIn(name_cases),
                         [](const ::testing::TestParamInfo<name_case>& info) {
                           std::string n = info.param.fixture;
                           n = n.substr(0, n.size() - 4);
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// A name of characters that Windows refuses in a file name is used unchanged, so the
// directory cannot be created, and the launcher says so.
TEST(CacheName, UnusableTrailerNameFailsCreationWithMessage) {
  std::string launcher = fixture("wildcard.exe");
  ASSERT_TRUE(path_exists(launcher));
  named_run r = run_in_fresh_root("name-wildcard", launcher);
  ASSERT_TRUE(r.l.result.started);
  EXPECT_EQ(r.l.result.exit_code, 255u);
  // The refused name is still padded to 40 and appears in the message as a full path under base.
  std::string dir = join(r.base, "cache-" + pad40("wild*card?", '_'));
  std::string middle = ": creation of private cache subdirectory " + dir + " failed (errno= ";
  // Converted before searching, so a non-ASCII launcher path can match.
  std::string err = code_page_of(r.l.result.err);  // the launcher writes UTF-8
  size_t at = err.find(middle);
  ASSERT_NE(at, std::string::npos) << r.l.result.err;
  // The text before the message must be the launcher's path, either bare or in double quotes.
  EXPECT_TRUE(same_path(err.substr(0, at), launcher) || err.substr(0, at) == "\"" + launcher + "\"") << r.l.result.err;
  // The error number, then the line's end (in text mode the runtime writes "\r\n").
  std::string rest = err.substr(at + middle.size());
  // Counts the error number's digits; at least one is required before the closing parenthesis.
  size_t digits = 0;
  while (digits < rest.size() && isdigit(static_cast<unsigned char>(rest[digits]))) digits++;
  EXPECT_GT(digits, 0u) << rest;
  std::string end = rest.substr(digits);
  EXPECT_TRUE(end == ")\n" || end == ")\r\n") << rest;
  // With no directory created, the launched program never runs and no valid report is written.
  EXPECT_FALSE(r.l.report.valid);
}

// The name depends on the content only: another file name, the same bytes, one directory.
TEST(CacheName, SameContentSharesOneDirectory) {
  std::string sum = fixture_sha1("plain.exe");
  ASSERT_FALSE(sum.empty());
  std::string case_dir = scratch("name-same-content");
  std::string copy = join(case_dir, "other-name.exe");
  ASSERT_TRUE(copy_file(fixture("plain.exe"), copy));
  std::string root = join(case_dir, "root");
  CreateDirectoryA(root.c_str(), nullptr);
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&env, "PROBE_EXIT", probe_exit);

  // plain.exe runs twice and its copy once, all with one root, so every run must find or share the
  // same directory.
  for (const std::string& launcher : {fixture("plain.exe"), fixture("plain.exe"), copy}) {
    launch l = run_launcher(launcher, {}, env);
    EXPECT_EQ(l.result.exit_code, 7u) << launcher << "\n" << l.result.err;
  }
  std::string base = base_dir_of(root);
  EXPECT_EQ(list_dir(base), std::vector<std::string>{"cache-" + sum});
  std::vector<cache_file> expected = expected_cache(fixture("plain.exe"));
  ASSERT_FALSE(expected.empty());
  // The copy ran under its own name, so the cache is expected to hold the first expected file a
  // second time as other-name.exe.
  cache_file second = expected[0];
  second.name = "other-name.exe";
  expected.push_back(second);
  EXPECT_EQ(cache_differences(join(base, "cache-" + sum), expected), "");
}

// One changed byte anywhere in a launcher without a trailer gives another directory.
TEST(CacheName, OneChangedByteChangesTheDigestName) {
  std::vector<std::string> launchers = {"plain.exe", "plain-tail.exe"};
  // plain-stub.exe is checked only when its fixture exists.
  if (path_exists(fixture("plain-stub.exe"))) launchers.push_back("plain-stub.exe");
  std::string case_dir = scratch("name-one-byte");
  std::string root = join(case_dir, "root");
  CreateDirectoryA(root.c_str(), nullptr);
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&env, "PROBE_EXIT", probe_exit);

  std::set<std::string> expected;
  for (const std::string& name : launchers) {
    std::string sum = fixture_sha1(name);
    ASSERT_FALSE(sum.empty()) << name;
    expected.insert("cache-" + sum);
    launch l = run_launcher(fixture(name), {}, env);
    EXPECT_EQ(l.result.exit_code, 7u) << name << "\n" << l.result.err;
    ASSERT_TRUE(l.report.valid);
    EXPECT_TRUE(same_path(module_dir(l.report), join(base_dir_of(root), "cache-" + sum)))
        << name << ": " << l.report.module_path;
  }
  // The set collapses equal names, so its size matches the launcher count only when every digest
  // differs.
  ASSERT_EQ(expected.size(), launchers.size()) << "the fixtures' digests coincide";
  std::vector<std::string> dirs = list_dir(base_dir_of(root));
  EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()), expected);
}

// --- a launcher file named qirl.exe is keyed by a ".qir" first argument ---------------------

const std::string own_name = pad40("the-launchers-own-trailer-name", '_');
// Both archive names are padded to 40, like the launcher's own name above.
const std::string app_name = pad40("archive-trailer-name-for-app-qir", '_');
const std::string dot_name = pad40("archive-named-only-dot-qir", '_');

struct rule_case {
  const char* label;
  // Every case runs a copy of qirl-own.exe, so own_name is the result whenever the rule does not
  // apply.
  const char* launcher_name;  // the launcher's file name (a copy of qirl-own.exe)
  const char* archive;        // fixture copied into the working directory, or nullptr
  const char* placed_as;      // its name there ("sub/x" for a subdirectory)
  const char* arg;            // argv[1], or nullptr; "@" stands for the archive's full path
  std::string expected;       // cache name; "sha1:<fixture>" for a digest
};

// The archive's name or digest is used only when the launcher's name is qirl.exe in any case and
// argv[1] ends in ".qir". Both "xqirl.exe" and an argument of "app.qirx" fall back to the
// launcher's own name, and so does "qir", which is too short.
const rule_case rule_cases[] = {
    {"RuleApplies", "qirl.exe", "app.qir", "app.qir", "app.qir", app_name},
    {"CapitalsBoth", "QIRL.EXE", "app.qir", "APP.QIR", "APP.QIR", app_name},
    {"MixedCaseFullPath", "Qirl.Exe", "app.qir", "app.qir", "@", app_name},
    {"ForwardSlashInArgument", "qirl.exe", "app.qir", "sub/app.qir", "sub/app.qir", app_name},
    {"ArgumentIsOnlyDotQir", "qirl.exe", "dot.qir", ".qir", ".qir", dot_name},
    {"ArchiveWithoutTrailer", "qirl.exe", "plain.qir", "plain.qir", "plain.qir", "sha1:plain.qir"},
    {"ArchiveShorterThanTrailer", "qirl.exe", "tiny.qir", "tiny.qir", "tiny.qir", "sha1:tiny.qir"},
    {"LettersBeforeQirl", "xqirl.exe", "app.qir", "app.qir", "app.qir", own_name},
    {"OtherLauncherName", "qirl2.exe", "app.qir", "app.qir", "app.qir", own_name},
    {"NoArgument", "qirl.exe", "app.qir", "app.qir", nullptr, own_name},
    {"ArgumentTooShort", "qirl.exe", nullptr, nullptr, "qir", own_name},
    {"ArgumentOtherSuffix", "qirl.exe", "app.qir", "app.qir.txt", "app.qir.txt", own_name},
    {"ArgumentQirPlusLetter", "qirl.exe", "app.qir", "app.qirx", "app.qirx", own_name},
};

void PrintTo(const rule_case& c, std::ostream* os) { *os << c.label; }

class KeyedFileRule : public ::testing::TestWithParam<rule_case> {};

TEST_P(KeyedFileRule, ChoosesTheKeyedFile) {
  const rule_case& c = GetParam();
  std::string case_dir = scratch(std::string("rule-") + c.label);
  std::string bin = join(case_dir, "bin"), work = join(case_dir, "work");
  CreateDirectoryA(bin.c_str(), nullptr);
  CreateDirectoryA(work.c_str(), nullptr);
  CreateDirectoryA(join(work, "sub").c_str(), nullptr);
  std::string launcher = join(bin, c.launcher_name);
  ASSERT_TRUE(copy_file(fixture("qirl-own.exe"), launcher));
  std::string archive_path;
  if (c.archive) {
    std::string placed = c.placed_as;
    // The file is placed with backslashes, while the argument below keeps the forward slash as
    // written.
    for (char& ch : placed)
      if (ch == '/') ch = '\\';
    archive_path = join(work, placed);
    ASSERT_TRUE(copy_file(fixture(c.archive), archive_path));
  }
  std::vector<std::string> args;
  // "@" becomes the archive's full path; every other argument is passed relative to the work
  // directory.
  if (c.arg) args.push_back(std::string(c.arg) == "@" ? archive_path : c.arg);

  std::string name = c.expected;
  // A "sha1:" prefix names a fixture whose recorded digest is the expected name.
  if (name.compare(0, 5, "sha1:") == 0) name = fixture_sha1(name.substr(5));
  ASSERT_FALSE(name.empty());

  std::string root = join(case_dir, "root");
  CreateDirectoryA(root.c_str(), nullptr);
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&env, "PROBE_EXIT", probe_exit);
  // The launcher runs with work as its current directory, so relative arguments resolve against
  // it.
  launch l = run_launcher(launcher, args, env, work);

  ASSERT_TRUE(l.result.started);
  EXPECT_EQ(l.result.exit_code, 7u) << l.result.err;
  std::string base = base_dir_of(root);
  EXPECT_EQ(list_dir(base), std::vector<std::string>{"cache-" + name});
  // The cache holds the launcher's files whichever file gave the name.
  EXPECT_EQ(cache_differences(join(base, "cache-" + name), expected_cache(launcher)), "");
  // The argument is looked at, not taken away.
  ASSERT_TRUE(l.report.valid);
  // argv[0] plus the one argument, if any: the launcher passes the argument on unchanged.
  ASSERT_EQ(l.report.argv.size(), args.size() + 1);
  if (!args.empty()) {
    EXPECT_EQ(l.report.argv[1], args[0]);
  }
}

// Labels are already valid gtest names and are used as they stand.
INSTANTIATE_TEST_SUITE_P(Cases, KeyedFileRule, ::testing::ValuesIn(rule_cases),
                         [](const ::testing::TestParamInfo<rule_case>& info) { return info.param.label; });

}  // namespace
