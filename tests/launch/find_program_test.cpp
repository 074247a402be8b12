// find_program's search over PATH, reached directly through search_program (the same
// steps without the module-name query, which otherwise decides first).
#include "environment/env_store.h"
#include "self_location/self_location.h"
#include "tests/harness/harness.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <direct.h>

#include <cstring>

namespace {

const char argv0[] = "prog.exe";
constexpr size_t limit = 32766;  // entry + "\" + argv0 may not be longer

struct search_row {
  const char* title;
  const char* qir_temp;  // nullptr: unset; "@" stands for the scratch directory
  const char* path;      // nullptr: no PATH at all; "@" as above; "#n" an n-byte entry
  const char* expected;  // nullptr: argv0 itself
};

// Layout under @: a\prog.exe and b\prog.exe are files, dir\prog.exe is a directory,
// empty\ holds nothing, missing\ does not exist.
void PrintTo(const search_row& row, std::ostream* os) { *os << row.title; }

const search_row search_rows[] = {
    {"first_match_wins", nullptr, "@\\empty;@\\a;@\\b", "@\\a\\prog.exe"},
    {"entry_equal_to_qir_temp_skipped", "@\\a", "@\\a;@\\b", "@\\b\\prog.exe"},
    {"skip_compares_letter_case", "@\\a", "@\\A;@\\b", "@\\A\\prog.exe"},
    {"skip_compares_before_stripping", "@\\a", "@\\a\\;@\\b", "@\\a\\prog.exe"},
    {"trailing_backslashes_removed", nullptr, "@\\missing;@\\b\\\\\\", "@\\b\\prog.exe"},
    {"directory_passed_over", nullptr, "@\\dir;@\\b", "@\\b\\prog.exe"},
    {"missing_passed_over", nullptr, "@\\missing;@\\empty;@\\b", "@\\b\\prog.exe"},
    {"nothing_found", nullptr, "@\\missing;@\\dir;@\\empty", nullptr},
    {"no_path", nullptr, nullptr, nullptr},
    {"too_long_entry_ends_search", nullptr, "#32758;@\\b", nullptr},
    {"longest_entry_is_tried", nullptr, "#32757;@\\b", "@\\b\\prog.exe"},
    {"long_entry_measured_after_stripping", nullptr, "#32757\\\\\\\\;@\\b", "@\\b\\prog.exe"},
};

std::string scratch() {
  static std::string dir = [] {
    std::string d = fresh_dir("launch/find_program");
    for (const char* sub : {"a", "b", "dir", "empty"}) CreateDirectoryA((d + "\\" + sub).c_str(), nullptr);
    write_file(d + "\\a\\prog.exe", "MZ");
    write_file(d + "\\b\\prog.exe", "MZ");
    CreateDirectoryA((d + "\\dir\\prog.exe").c_str(), nullptr);
    return d;
  }();
  return dir;
}

// "@" becomes the scratch directory; "#n" an entry of n bytes that names nothing.
std::string expand(const char* text) {
  std::string out;
  for (const char* p = text; *p; p++) {
    if (*p == '@') {
      out += scratch();
    } else if (*p == '#') {
      char* end = nullptr;
      size_t n = std::strtoul(p + 1, &end, 10);
      std::string entry = scratch() + "\\long";
      entry.append(n - entry.size(), 'x');
      out += entry;
      p = end - 1;
    } else {
      out += *p;
    }
  }
  return out;
}

class FindProgramSearch : public testing::TestWithParam<search_row> {
 protected:
  void TearDown() override {
    env_unset("QIR_TEMP");
    env_unset("QIR_PROGNAME");
  }
};

TEST_P(FindProgramSearch, Table) {
  const search_row& row = GetParam();
  if (row.qir_temp) {
    env_set("QIR_TEMP", expand(row.qir_temp).c_str());
  } else {
    env_unset("QIR_TEMP");
  }
  std::string path = row.path ? expand(row.path) : std::string();
  const char* result = search_program(argv0, row.path ? path.data() : nullptr);
  ASSERT_NE(result, nullptr);
  if (row.expected) {
    EXPECT_EQ(std::string(result), expand(row.expected));
  } else {
    EXPECT_EQ(result, argv0) << result;  // argv0 itself, not a copy
  }
  const char* published = env_get("QIR_PROGNAME");
  ASSERT_NE(published, nullptr);
  EXPECT_STREQ(published, result);
}

INSTANTIATE_TEST_SUITE_P(Rows, FindProgramSearch, testing::ValuesIn(search_rows),
                         [](const testing::TestParamInfo<search_row>& info) { return info.param.title; });

// argv0 with a backslash is taken as it is, without a search.
TEST(FindProgram, PathInArgv0IsTakenAsItIs) {
  const char name[] = "sub\\prog.exe";
  std::string path = scratch() + "\\a";
  const char* result = search_program(name, path.data());
  EXPECT_EQ(result, name);
  EXPECT_STREQ(env_get("QIR_PROGNAME"), name);
  env_unset("QIR_PROGNAME");
}

// An entry of backslashes alone becomes empty: the candidate is "\prog.exe", on the
// root of the current drive.
TEST(FindProgram, BackslashesOnlyEntryIsTheCurrentRoot) {
  std::string root = writable_drive() + "\\";
  ASSERT_TRUE(write_file(root + "prog.exe", "MZ"));
  char old_cwd[MAX_PATH];
  ASSERT_NE(_getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(_chdir(root.c_str()), 0);
  std::string path = "\\\\\\;" + scratch() + "\\b";
  std::string result = search_program(argv0, path.data());
  _chdir(old_cwd);
  DeleteFileA((root + "prog.exe").c_str());
  EXPECT_EQ(result, "\\prog.exe");
  env_unset("QIR_PROGNAME");
}

// find_program takes the module name over any search.
TEST(FindProgram, ModuleNameFirst) {
  char module[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, module, sizeof module);
  ASSERT_GT(length, 0u);
  std::string path = scratch() + "\\a";
  std::string result = find_program(argv0, path.data());
  EXPECT_EQ(result, std::string(module, length));
  EXPECT_EQ(std::string(env_get("QIR_PROGNAME")), result);
  env_unset("QIR_PROGNAME");
}

}  // namespace
