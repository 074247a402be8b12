// Starts that meet a field fault: a cache file damaged at its size is written anew and the
// interpreter started once more; a start that fails says why in one line; a temp root
// too long for the narrow calls is refused by name, never passed over for a shared one.
#include "launcher/interpreter_start.h"
#include "tests/cache/cache_support.h"
#include "tests/harness/wide.h"
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <utility>

namespace {

const std::string tag = "6a6f65";  // joe

// What follows the temp root in the interpreter's path:
// <root>\qir-6a6f65\cache-<40 digits>/qirl_probe.exe
const size_t interpreter_tail = std::strlen("\\qir-6a6f65\\cache-") + 40 + std::strlen("/qirl_probe.exe");

// A letter that takes one byte in the tests' code page and two in the launcher's UTF-8.
char two_byte_letter() { return code_page_of("\u00e9")[0]; }

// The one cache directory in the case's base, or "" when there is not exactly one.
std::string only_cache(const launch_case& c) {
  std::string base = base_dir(c.root, tag), found;
  for (const std::string& name : list_dir(base)) {
    if (name.rfind("cache-", 0) != 0) continue;
    if (!found.empty()) return "";
    found = join(base, name);
  }
  return found;
}

bool zero_file(const std::string& path) {
  long long size = file_size(path);
  return size > 0 && write_file(path, std::string(static_cast<size_t>(size), '\0'));
}

// Removes a tree whose paths may be longer than the narrow calls take, when the test
// ends: the harness's scratch clean-up goes through the narrow calls.
struct long_tree {
  std::string path;
  explicit long_tree(std::string p) : path(std::move(p)) { wide_remove_all(path); }
  ~long_tree() { wide_remove_all(path); }
};

bool all_zero(const std::string& path) {
  std::string bytes;
  return read_file(path, &bytes) && !bytes.empty() && bytes.find_first_not_of('\0') == std::string::npos;
}

// --- a damaged interpreter in the cache ---------------------------------------------

struct repair_row {
  const char* title;
  bool windowed;  // the interpreter is written anew with the launcher's subsystem
  // The temp root a folder deeper, named so that the interpreter's path is 250
  // characters long but more than 259 bytes in UTF-8: within the limit all the same.
  bool two_byte_letters;
};

void PrintTo(const repair_row& row, std::ostream* os) { *os << row.title; }

const repair_row repair_rows[] = {{"console", false, false},
                                  {"windowed", true, false},
                                  {"two_byte_letters", false, true}};

class DamagedInterpreter : public testing::TestWithParam<repair_row> {};

// Zeroed at its size, as a disk error or a scanner leaves it: a warm start would take it
// as it is and fail for ever. The start fails as an invalid image, the file is compared
// with the payload and written anew, stamped, and the interpreter runs; the next start
// is warm again and writes nothing.
TEST_P(DamagedInterpreter, IsWrittenAnewAndTheRunGoesOn) {
  launch_case c = make_case();
  std::string launcher = GetParam().windowed ? probe_launcher_windowed() : probe_launcher();
  if (GetParam().two_byte_letters) {
    ASSERT_LT(c.root.size() + 1 + interpreter_tail + 20, 250u) << "the build tree's path is too long for this case";
    c.root = join(c.root, std::string(250 - interpreter_tail - c.root.size() - 1, two_byte_letter()));
    ASSERT_TRUE(CreateDirectoryA(c.root.c_str(), nullptr)) << c.root;
    env_put(&c.env, "QIR_TMPDIR", c.root);
  }
  env_put(&c.env, "PROBE_EXIT", "7");
  run_result first = run(launcher, {}, c.options());
  ASSERT_EQ(first.exit_code, 7u) << first.err;
  std::string cache = only_cache(c);
  ASSERT_FALSE(cache.empty());
  std::string interpreter = join(cache, file_name(launcher));
  ASSERT_TRUE(zero_file(interpreter));
  ASSERT_LT(interpreter.size(), static_cast<size_t>(MAX_PATH)) << interpreter;

  DeleteFileA(c.report.c_str());
  run_result healed = run(launcher, {"a b"}, c.options());
  EXPECT_EQ(healed.exit_code, 7u) << healed.err;
  EXPECT_EQ(healed.err, "probe err\n");
  probe_report report = read_probe_report(c.report);
  ASSERT_TRUE(report.valid) << "the interpreter never ran";
  EXPECT_EQ(report.argv, (std::vector<std::string>{launcher, "a b"}));
  EXPECT_EQ(cache_differences(cache, expected_cache(launcher)), "");

  file_stamp after_repair = stamp_of(interpreter);
  run_result warm = run(launcher, {}, c.options());
  EXPECT_EQ(warm.exit_code, 7u) << warm.err;
  file_stamp after_warm = stamp_of(interpreter);
  ASSERT_TRUE(after_repair.valid && after_warm.valid);
  EXPECT_EQ(after_warm.file_id, after_repair.file_id) << "a healthy warm start wrote the interpreter again";
  EXPECT_EQ(after_warm.write_time, after_repair.write_time);
}

INSTANTIATE_TEST_SUITE_P(Launchers, DamagedInterpreter, testing::ValuesIn(repair_rows),
                         [](const testing::TestParamInfo<repair_row>& info) { return info.param.title; });

// Clean mode writes every file afresh in a directory of its own: a damaged cache is
// neither used nor touched.
TEST(DamagedInterpreter, CleanModeNeitherUsesNorTouchesTheCache) {
  launch_case c = make_case();
  env_put(&c.env, "PROBE_EXIT", "7");
  ASSERT_EQ(run(probe_launcher(), {}, c.options()).exit_code, 7u);
  std::string cache = only_cache(c);
  ASSERT_FALSE(cache.empty());
  std::string interpreter = join(cache, "qirl_probe.exe");
  ASSERT_TRUE(zero_file(interpreter));

  env_put(&c.env, "QIR_GLOBAL_CLEAN", "1");
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 7u) << r.err;
  EXPECT_EQ(r.err, "probe err\n");
  EXPECT_TRUE(all_zero(interpreter));
  EXPECT_EQ(list_dir(base_dir(c.root, tag)), std::vector<std::string>{file_name(cache)});
}

// An interpreter that ends with a loader status although nothing differs from the
// payload (here the probe's own exit status): the status passes through, and the
// interpreter is not started a second time (its second run would fail to make the
// directory its first one made).
TEST(DamagedInterpreter, NothingDiffersAndTheStatusPassesThrough) {
  launch_case c = make_case();
  env_put(&c.env, "PROBE_EXIT", std::to_string(0xC0000135ul));
  env_put(&c.env, "PROBE_ACTIONS", "mkdir:once");
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0xC0000135ul);
  EXPECT_EQ(r.err, "probe err\n");
  EXPECT_EQ(r.out, "probe out\n");
}

// --- a start that fails says why ------------------------------------------------------

// The interpreter is started from a path of `length` characters: 259 is the longest
// that Windows starts a program from. Beyond it the launcher names the interpreter, the
// system's error and the cause, and exits with -1.
class InterpreterPath : public testing::TestWithParam<int> {};

TEST_P(InterpreterPath, PastTheLimitTheStartSaysWhy) {
  launch_case c = make_case();
  size_t length = static_cast<size_t>(GetParam());
  ASSERT_GT(length, c.root.size() + 1 + interpreter_tail);
  std::string root = c.root + "\\" + std::string(length - interpreter_tail - c.root.size() - 1, 'r');
  long_tree tree(utf8_of_code_page(root));
  ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
  env_put(&c.env, "QIR_TMPDIR", root);
  env_put(&c.env, "PROBE_EXIT", "7");

  run_result r = run(probe_launcher(), {}, c.options());
  if (length < MAX_PATH) {
    EXPECT_EQ(r.exit_code, 7u) << r.err;
    EXPECT_EQ(r.err, "probe err\n");
    return;
  }
  EXPECT_EQ(r.exit_code, 0xFFFFFFFFul);
  std::string cache;
  for (const std::string& name : list_dir(base_dir(root, tag))) cache = join(base_dir(root, tag), name);
  std::string path = cache + "/qirl_probe.exe";
  ASSERT_EQ(path.size(), length);
  std::string head = utf8_of_code_page(probe_launcher() + ": the interpreter " + path + " cannot be started: error ");
  std::string hint = "; its path is longer than the 259 characters Windows starts programs from: set "
                     "QIR_GLOBAL_TMPDIR to a folder with a shorter path\r\n";
  EXPECT_TRUE(starts_with(r.err, head)) << r.err;
  EXPECT_TRUE(r.err.size() > hint.size() && r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Lengths, InterpreterPath, testing::Values(259, 260, 275));

// The advice for the causes a user can act on; none for the others.
struct hint_row {
  const char* title;
  DWORD error;
  size_t path_length;
  const char* hint;  // a part of the advice, or nullptr for none
};

void PrintTo(const hint_row& row, std::ostream* os) { *os << row.title; }

const hint_row hint_rows[] = {
    {"policy", 1260, 40, "a policy of this system (AppLocker or a software restriction policy)"},
    {"virus_infected", 225, 40, "an antivirus program blocked the file"},
    {"virus_deleted", 226, 40, "an antivirus program blocked the file"},
    {"bad_exe_format", 193, 40, "the file is damaged or is no program for this system"},
    {"machine_type", 216, 40, "the file is damaged or is no program for this system"},
    {"name_too_long", 206, 40, "its path is longer than the 259 characters"},
    {"long_path_not_found", 3, 260, "its path is longer than the 259 characters"},
    {"long_path_other_error", 193, 300, "its path is longer than the 259 characters"},
    {"path_not_found", 3, 259, nullptr},
    {"access_denied", 5, 40, nullptr},
};

class StartFailureHint : public testing::TestWithParam<hint_row> {};

TEST_P(StartFailureHint, NamesWhatToDo) {
  const hint_row& row = GetParam();
  std::string path = "C:\\" + std::string(row.path_length - 3, 'p');
  const char* hint = start_failure_hint(path.c_str(), row.error);
  if (!row.hint) {
    EXPECT_EQ(hint, nullptr) << hint;
  } else {
    ASSERT_NE(hint, nullptr);
    EXPECT_NE(std::string(hint).find(row.hint), std::string::npos) << hint;
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, StartFailureHint, testing::ValuesIn(hint_rows),
                         [](const testing::TestParamInfo<hint_row>& info) { return info.param.title; });

// --- a temp root longer than the narrow calls take ------------------------------------

struct long_root_row {
  const char* title;
  const char* variable;  // where the root is given
  const char* named;     // the name the message gives it
};

void PrintTo(const long_root_row& row, std::ostream* os) { *os << row.title; }

const long_root_row long_root_rows[] = {
    {"temp", "TEMP", "TEMP"},
    {"global_tmpdir", "QIR_GLOBAL_TMPDIR", "QIR_GLOBAL_TMPDIR"},
};

class LongTempRoot : public testing::TestWithParam<long_root_row> {};

// An existing, writable directory of 300 characters, which the narrow calls cannot
// reach: refused with a message that names it and counts its characters (its first
// folder's letters take two bytes each in UTF-8), status 255, and nothing goes to
// WinDir's temp, the folder every account shares, which qualifies next.
TEST_P(LongTempRoot, IsRefusedByNameNotPassedOver) {
  const long_root_row& row = GetParam();
  launch_case c = make_case();
  std::string windir = join(c.dir, "windows"), shared = join(windir, "temp");
  ASSERT_TRUE(CreateDirectoryA(windir.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(shared.c_str(), nullptr));
  const std::string first = join(c.dir, std::string(120, two_byte_letter()));
  std::string root = join(first, std::string(300 - first.size() - 1, 'm'));
  ASSERT_EQ(root.size(), 300u);
  long_tree tree(utf8_of_code_page(first));
  std::string wide_root = utf8_of_code_page(root);
  ASSERT_TRUE(wide_make_dirs(wide_root)) << root;
  ASSERT_TRUE(wide_is_directory(wide_root));

  env_drop(&c.env, "QIR_TMPDIR");
  env_put(&c.env, row.variable, root);
  env_put(&c.env, "WinDir", windir);
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 255u) << r.err;
  EXPECT_EQ(r.err, utf8_of_code_page(probe_launcher() + ": " + row.named + ": " + root) +
                       " is too long a path for the temporary folder (300 characters; programs start only from "
                       "paths of at most 259): set QIR_GLOBAL_TMPDIR to a folder with a shorter path\r\n");
  EXPECT_EQ(list_dir(shared), std::vector<std::string>{});
  EXPECT_EQ(wide_list_dir(wide_root), std::vector<std::string>{});
  EXPECT_FALSE(path_exists(c.report));
}

INSTANTIATE_TEST_SUITE_P(Variables, LongTempRoot, testing::ValuesIn(long_root_rows),
                         [](const testing::TestParamInfo<long_root_row>& info) { return info.param.title; });

}  // namespace
