// When the cache directory does not apply: clean mode on, or a keyed file that cannot be
// opened. Either way the run takes a per-process directory, tells the interpreter
// QIR_CLEAN=1, and removes the directory after the run.
#include "tests/cache/cache_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Suffix of the cache directory expected for the console.exe fixture when clean mode is off; the
// off branch looks for "cache-" plus this under the base directory.
const std::string console_name = "console-launcher-warm-start-test________";

// base\temp-<pid> or base\temp-<pid>-<n>.
bool is_per_process_dir(const std::string& path, const std::string& base) {
  // Accepts digits after "temp-" with at most one single, inner dash: "temp-123" and "temp-123-4"
  // pass, while "temp-123-", "temp--1" and "temp-1-2-3" fail.
  std::string head = base + "\\temp-";
  if (path.compare(0, head.size(), head) != 0 || path.size() == head.size()) return false;
  int dashes = 0;
  for (size_t i = head.size(); i < path.size(); i++) {
    // A dash counts only when it is not first and does not follow another dash; any other dash
    // falls to the digit test and fails it.
    if (path[i] == '-' && i > head.size() && path[i - 1] != '-')
      dashes++;
    else if (!isdigit(static_cast<unsigned char>(path[i])))
      return false;
  }
  // "temp-12-" gets through the loop with one dash, so the trailing dash is rejected here.
  return dashes <= 1 && path.back() != '-';
}

struct clean_case {
  const char* label;
  const char* global_clean;     // QIR_GLOBAL_CLEAN, or nullptr for none
  const char* inherited_clean;  // QIR_CLEAN in the caller's environment, or nullptr
  // The outcome expected: true for clean mode with a removed per-process directory, false for the
  // shared cache.
  bool on;
};

// The rows expect clean mode for "1", "no", "yes" and a blank, and none for values starting with
// '0', an empty value, no value, or QIR_CLEAN inherited alone.
const clean_case clean_cases[] = {
    {"One", "1", nullptr, true},         {"No", "no", nullptr, true},
    {"Yes", "yes", nullptr, true},       {"Blank", " ", nullptr, true},
    {"Zero", "0", nullptr, false},       {"ZeroThenLetters", "0ff", nullptr, false},
    {"TwoZeros", "00", nullptr, false},  {"Empty", "", nullptr, false},
    {"Absent", nullptr, nullptr, false}, {"InheritedOnlyIsRemoved", nullptr, "1", false},
};

// Lets gtest print a parameter by its label.
void PrintTo(const clean_case& c, std::ostream* os) { *os << c.label; }

class CleanMode : public ::testing::TestWithParam<clean_case> {};

TEST_P(CleanMode, DecidesBetweenCacheAndRemovedPerProcessDirectory) {
  const clean_case& c = GetParam();
  std::string case_dir = scratch(std::string("clean-") + c.label);
  std::string root = join(case_dir, "root");
  // Created before the run because launcher_env hands it to the launcher as the temp root.
  CreateDirectoryA(root.c_str(), nullptr);
  std::string launcher = fixture("console.exe");
  ASSERT_TRUE(path_exists(launcher)) << "run through cache_e2e.sh";
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  // A distinct exit code, checked below, shows that the interpreter's code came back through the
  // launcher.
  env_put(&env, "PROBE_EXIT", "7");
  if (c.global_clean) env_put(&env, "QIR_GLOBAL_CLEAN", c.global_clean);
  if (c.inherited_clean) env_put(&env, "QIR_CLEAN", c.inherited_clean);

  launch l = run_launcher(launcher, {}, env);
  ASSERT_TRUE(l.result.started);
  EXPECT_EQ(l.result.exit_code, 7u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  // QIR_TEMP as the probe saw it; the probe's own module must lie in that directory.
  const std::string* temp = report_env(l.report, "QIR_TEMP");
  ASSERT_NE(temp, nullptr);
  EXPECT_TRUE(same_path(module_dir(l.report), *temp)) << l.report.module_path;
  std::string base = base_dir_of(root);
  if (c.on) {
    EXPECT_TRUE(is_per_process_dir(*temp, base)) << *temp;
    const std::string* clean = report_env(l.report, "QIR_CLEAN");
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(*clean, "1");
    // After the run the base directory must be empty, because the per-process directory was
    // removed.
    EXPECT_EQ(list_dir(base), std::vector<std::string>{}) << "the per-process directory stayed";
  } else {
    std::string cache = join(base, "cache-" + console_name);
    EXPECT_EQ(*temp, cache);
    // Exactly one entry, so no per-process directory was made next to the cache.
    EXPECT_EQ(list_dir(base), std::vector<std::string>{"cache-" + console_name});
    // The cache must hold the interpreter under the launcher's name and the libraries, byte for
    // byte.
    EXPECT_EQ(cache_differences(cache, expected_cache(launcher)), "");
  }
}

// The label becomes the test name, so labels have to be valid gtest name parts.
INSTANTIATE_TEST_SUITE_P(Values, CleanMode, ::testing::ValuesIn(clean_cases),
                         [](const ::testing::TestParamInfo<clean_case>& info) { return info.param.label; });

// --- a keyed file that cannot be opened -------------------------------------------------

enum class unopenable { missing, directory, locked };

struct keyed_case {
  const char* label;
  unopenable how;
  bool clean;  // QIR_GLOBAL_CLEAN=1
};

const keyed_case keyed_cases[] = {
    {"Missing", unopenable::missing, false},           {"Directory", unopenable::directory, false},
    {"HeldWithoutSharing", unopenable::locked, false}, {"MissingInCleanMode", unopenable::missing, true},
    {"HeldInCleanMode", unopenable::locked, true},
};

void PrintTo(const keyed_case& c, std::ostream* os) { *os << c.label; }

class UnopenableKeyedFile : public ::testing::TestWithParam<keyed_case> {};

TEST_P(UnopenableKeyedFile, TakesAPerProcessDirectory) {
  const keyed_case& c = GetParam();
  std::string case_dir = scratch(std::string("keyed-") + c.label);
  std::string bin = join(case_dir, "bin"), work = join(case_dir, "work"), root = join(case_dir, "root");
  for (const std::string& d : {bin, work, root}) CreateDirectoryA(d.c_str(), nullptr);
  // The launcher runs from its own bin directory, apart from the work directory that holds the
  // archive.
  std::string launcher = join(bin, "qirl.exe");
  ASSERT_TRUE(copy_file(fixture("qirl-own.exe"), launcher)) << "run through cache_e2e.sh";

  std::string archive = join(work, "x.qir");
  HANDLE held = INVALID_HANDLE_VALUE;
  // A directory sits at the keyed file's path, so the path exists but cannot be opened as a file;
  // the missing case creates nothing.
  if (c.how == unopenable::directory) {
    ASSERT_TRUE(CreateDirectoryA(archive.c_str(), nullptr));
  }
  if (c.how == unopenable::locked) {
    ASSERT_TRUE(copy_file(fixture("app.qir"), archive));
    // Share mode 0 keeps any other handle from opening the archive until this one is closed after
    // the run.
    held = CreateFileA(archive.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }

  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_put(&env, "PROBE_EXIT", "7");
  if (c.clean) env_put(&env, "QIR_GLOBAL_CLEAN", "1");
  // "x.qir" is relative and resolves against work, the working directory passed here.
  launch l = run_launcher(launcher, {"x.qir"}, env, work);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

  ASSERT_TRUE(l.result.started);
  EXPECT_EQ(l.result.exit_code, 7u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  const std::string* temp = report_env(l.report, "QIR_TEMP");
  ASSERT_NE(temp, nullptr);
  std::string base = base_dir_of(root);
  // Every unopenable case ends in a per-process directory, whether or not clean mode was asked
  // for.
  EXPECT_TRUE(is_per_process_dir(*temp, base)) << *temp;
  EXPECT_TRUE(same_path(module_dir(l.report), *temp)) << l.report.module_path;
  const std::string* clean = report_env(l.report, "QIR_CLEAN");
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(*clean, "1");
  // Removed as QIR_CLEAN says, its removal mark too: a leak of about a megabyte a run
  // that no later run would reclaim otherwise.
  EXPECT_EQ(list_dir(base), std::vector<std::string>{});
}

// Without PATH, entry 0 is a bare name without ".exe" that names no file in the working
// directory: the cache is keyed by the running module's own path all the same.
TEST(UnopenableKeyedFile, EntryZeroWithoutExtensionWhenPathIsUnset) {
  std::string case_dir = scratch("keyed-entry-zero");
  std::string bin = join(case_dir, "bin"), work = join(case_dir, "work"), root = join(case_dir, "root");
  for (const std::string& d : {bin, work, root}) CreateDirectoryA(d.c_str(), nullptr);
  std::string launcher = join(bin, "app.exe");
  ASSERT_TRUE(copy_file(fixture("qirl-own.exe"), launcher)) << "run through cache_e2e.sh";
  std::vector<std::string> env = launcher_env(join(case_dir, "report.txt"), root);
  env_drop(&env, "PATH");
  env_put(&env, "PROBE_EXIT", "7");

  // The command line is just "app", so argv[0] has neither a directory nor ".exe".
  launch l = run_launcher(launcher, {}, env, work, "app");
  ASSERT_TRUE(l.result.started);
  EXPECT_EQ(l.result.exit_code, 7u) << l.result.err;
  ASSERT_TRUE(l.report.valid);
  ASSERT_FALSE(l.report.argv.empty());
  EXPECT_EQ(l.report.argv[0], "app");
  const std::string* temp = report_env(l.report, "QIR_TEMP");
  ASSERT_NE(temp, nullptr);
  std::string base = base_dir_of(root);
  std::string cache = join(base, "cache-the-launchers-own-trailer-name__________");
  EXPECT_EQ(*temp, cache);
  // The cache is used here, so the interpreter is not told QIR_CLEAN.
  EXPECT_EQ(report_env(l.report, "QIR_CLEAN"), nullptr);
  EXPECT_EQ(list_dir(base), std::vector<std::string>{file_name(cache)});
  EXPECT_EQ(cache_differences(cache, expected_cache(launcher)), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, UnopenableKeyedFile, ::testing::ValuesIn(keyed_cases),
                         [](const ::testing::TestParamInfo<keyed_case>& info) { return info.param.label; });

}  // namespace
