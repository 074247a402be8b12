// cleanup_private_dir and remove_tree on prepared trees, in a process whose clean-mode
// flag is fixed before any test runs: "--clean=1" or "--clean=0" sets QIR_CLEAN, has
// the flag evaluated, then sets QIR_CLEAN to the opposite value, so every test also
// shows that removal follows the flag as first evaluated. The same cases run in both
// processes; in the second nothing may be removed.
#include "environment/env_store.h"
#include "private_dir/cache_mode.h"
#include "private_dir/cleanup.h"
#include "tests/gtest/skip_check.h"
#include "tests/harness/scratch.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <direct.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef FIXTURE_DLL
#error "FIXTURE_DLL must name the fixture library (a Unix path)"
#endif

namespace {

bool clean_on = false;

std::string root() {
  static std::string r = scratch_dir(clean_on ? "cleanup_scratch_on" : "cleanup_scratch_off");
  return r;
}

void make_dirs(const std::string& path) {
  for (size_t i = 3; i <= path.size(); i++)
    if (i == path.size() || path[i] == '\\') _mkdir(path.substr(0, i).c_str());
}

// Nested directories, dot-named entries, an empty directory and plain files.
const std::vector<std::string> planted_files = {
    "a\\b\\c\\deep.txt", "a\\b\\mid.txt", "a\\f.txt", ".cache\\x", "..x", "..d\\.y", "top.txt", "app.exe",
};
const std::vector<std::string> planted_dirs = {"a\\b\\c", "empty", ".cache", "..d"};

void plant(const std::string& dir) {
  for (const std::string& d : planted_dirs) make_dirs(dir + "\\" + d);
  for (const std::string& f : planted_files) {
    size_t cut = f.rfind('\\');
    if (cut != std::string::npos) make_dirs(dir + "\\" + f.substr(0, cut));
    ASSERT_TRUE(write_file(dir + "\\" + f, "contents of " + f));
  }
}

void expect_intact(const std::string& dir) {
  for (const std::string& d : planted_dirs) EXPECT_TRUE(path_exists(dir + "\\" + d)) << d;
  for (const std::string& f : planted_files) {
    std::string bytes;
    EXPECT_TRUE(read_file(dir + "\\" + f, &bytes)) << f;
    EXPECT_EQ(bytes, "contents of " + f);
  }
}

struct cwd_guard {
  char saved[MAX_PATH];
  explicit cwd_guard(const std::string& dir) {
    _getcwd(saved, sizeof saved);
    _chdir(dir.c_str());
  }
  ~cwd_guard() { _chdir(saved); }
};

TEST(CleanModeFlag, KeptFromFirstEvaluation) {
  EXPECT_EQ(clean_mode_enabled(), clean_on);
  ASSERT_NE(env_get("QIR_CLEAN"), nullptr);
  EXPECT_STREQ(env_get("QIR_CLEAN"), clean_on ? "0" : "1");
}

enum path_form {
  absolute,          // <case>\<parent>\<dir>
  double_backslash,  // <case>\<parent>\\<dir>
  relative,          // <parent>\<dir>, from <case>
  single_component,  // <dir>, from <case>\<parent>
};

struct where_case {
  const char* name;
  const char* parent;
  const char* dir;
  path_form form;
  bool qualifies;  // the parent passes the "qir-" test
};

const where_case where_cases[] = {
    {"qir_parent", "qir-6a6f", "temp-42", absolute, true},
    {"parent_exactly_qir_dash", "qir-", "temp-42", absolute, true},
    {"cache_dir", "qir-6a6f", "cache-0123456789abcdef0123456789abcdef01234567", absolute, true},
    {"upper_case_parent", "QIR-6a6f", "temp-42", absolute, false},
    {"mixed_case_parent", "Qir-6a6f", "temp-42", absolute, false},
    {"qir_later_in_name", "xqir-1", "temp-42", absolute, false},
    {"underscore_not_dash", "qir_6a6f", "temp-42", absolute, false},
    {"no_dash", "qir", "temp-42", absolute, false},
    {"only_the_dir_named_qir", "temp", "qir-42", absolute, false},
    {"two_backslashes_before_last", "qir-6a6f", "temp-42", double_backslash, true},
    {"relative_two_components", "qir-6a6f", "temp-42", relative, true},
    {"single_component_inside_qir_dir", "qir-6a6f", "temp-42", single_component, false},
};

TEST(CleanupPrivateDir, RemovesOnlyInCleanModeUnderAQirParent) {
  for (const where_case& c : where_cases) {
    SCOPED_TRACE(c.name);
    std::string base = root() + "\\" + c.name;
    std::string parent = base + "\\" + c.parent;
    std::string dir = parent + "\\" + c.dir;
    plant(dir);
    plant(parent + "\\sibling");

    std::string arg = c.form == absolute           ? dir
                      : c.form == double_backslash ? parent + "\\\\" + c.dir
                      : c.form == relative         ? std::string(c.parent) + "\\" + c.dir
                                                   : std::string(c.dir);
    {
      cwd_guard cwd(c.form == relative ? base : c.form == single_component ? parent : root());
      cleanup_private_dir(arg.c_str());
    }

    if (clean_on && c.qualifies) {
      EXPECT_FALSE(path_exists(dir));
    } else {
      expect_intact(dir);
    }
    // Only the private directory is ever touched.
    EXPECT_TRUE(path_exists(parent));
    expect_intact(parent + "\\sibling");
  }
}

TEST(CleanupPrivateDir, EmptyDirectory) {
  std::string dir = root() + "\\empty\\qir-e\\temp-1";
  make_dirs(dir);
  cleanup_private_dir(dir.c_str());
  EXPECT_EQ(path_exists(dir), !clean_on);
  EXPECT_TRUE(path_exists(root() + "\\empty\\qir-e"));
}

TEST(CleanupPrivateDir, MissingDirectory) {
  std::string parent = root() + "\\missing\\qir-m";
  plant(parent + "\\sibling");
  cleanup_private_dir((parent + "\\temp-404").c_str());
  EXPECT_FALSE(path_exists(parent + "\\temp-404"));
  expect_intact(parent + "\\sibling");
}

// No path names nothing: in particular not the working directory.
TEST(CleanupPrivateDir, NullAndEmptyPath) {
  std::string dir = root() + "\\null\\qir-n\\temp-1";
  plant(dir);
  {
    cwd_guard cwd(dir);
    cleanup_private_dir(nullptr);
    cleanup_private_dir("");
  }
  expect_intact(dir);
}

// What stays when one file cannot be removed: it, and the directories above it.
void expect_only_chain_left(const std::string& dir, const std::string& file) {
  ASSERT_TRUE(path_exists(dir + "\\keep\\sub\\" + file));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"keep"});
  EXPECT_EQ(entries(dir + "\\keep"), std::vector<std::string>{"sub"});
  EXPECT_EQ(entries(dir + "\\keep\\sub"), std::vector<std::string>{file});
}

void plant_around(const std::string& dir, const std::string& file) {
  plant(dir);
  plant(dir + "\\keep");
  plant(dir + "\\keep\\sub");
  ASSERT_TRUE(write_file(dir + "\\keep\\sub\\" + file, "stays"));
}

TEST(CleanupPrivateDir, ReadOnlyFileStaysWithItsDirectories) {
  std::string dir = root() + "\\readonly\\qir-r\\temp-1";
  plant_around(dir, "ro.txt");
  ASSERT_TRUE(SetFileAttributesA((dir + "\\keep\\sub\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  cleanup_private_dir(dir.c_str());
  if (clean_on) {
    expect_only_chain_left(dir, "ro.txt");
  } else {
    expect_intact(dir);
    expect_intact(dir + "\\keep\\sub");
  }
}

TEST(CleanupPrivateDir, HeldOpenFileStaysWithItsDirectories) {
  std::string dir = root() + "\\held\\qir-h\\temp-1";
  plant_around(dir, "held.txt");
  HANDLE held = CreateFileA((dir + "\\keep\\sub\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  cleanup_private_dir(dir.c_str());
  CloseHandle(held);
  if (clean_on) {
    expect_only_chain_left(dir, "held.txt");
  } else {
    expect_intact(dir);
  }
}

// A file that is a module loaded in this process cannot be removed while it is mapped;
// between attempts its module is let go of, up to ten times, never after the last.
struct module_case {
  const char* name;
  int loads;            // references taken on the file inside the tree
  bool removed;         // in clean mode
  int references_left;  // in clean mode
};

const module_case module_cases[] = {
    {"fx_once.dll", 1, true, 0},
    {"fx_ten.dll", 10, true, 0},
    {"fx_eleven.dll", 11, false, 1},
};

int references(HMODULE module, const char* name) {
  int n = 0;
  while (GetModuleHandleA(name) && n < 100) {
    FreeLibrary(module);
    n++;
  }
  return n;
}

TEST(CleanupPrivateDir, LoadedModuleIsReleasedBetweenAttempts) {
  for (const module_case& c : module_cases) {
    SCOPED_TRACE(c.name);
    std::string dir = root() + "\\module_" + c.name + "\\qir-d\\temp-1";
    plant(dir);
    std::string dll = dir + "\\" + c.name;
    ASSERT_TRUE(CopyFileA(windows_path_of_unix(FIXTURE_DLL).c_str(), dll.c_str(), FALSE));
    HMODULE module = nullptr;
    for (int i = 0; i < c.loads; i++) module = LoadLibraryA(dll.c_str());
    ASSERT_NE(module, nullptr);

    cleanup_private_dir(dir.c_str());

    bool on = clean_on;
    EXPECT_EQ(path_exists(dll), on ? !c.removed : true);
    EXPECT_EQ(path_exists(dir), on ? !c.removed : true);
    if (on && !c.removed) {
      EXPECT_EQ(entries(dir), std::vector<std::string>{c.name});
    }
    EXPECT_EQ(references(module, c.name), on ? c.references_left : c.loads);
  }
}

// A file that merely shares the bare name of a loaded module goes at the first attempt,
// and the module is not let go of.
TEST(CleanupPrivateDir, ModuleOfSameNameElsewhereIsKept) {
  std::string outside = root() + "\\elsewhere";
  make_dirs(outside);
  std::string loaded = outside + "\\fx_same.dll";
  ASSERT_TRUE(CopyFileA(windows_path_of_unix(FIXTURE_DLL).c_str(), loaded.c_str(), FALSE));
  HMODULE module = LoadLibraryA(loaded.c_str());
  ASSERT_NE(module, nullptr);

  std::string dir = root() + "\\same_name\\qir-s\\temp-1";
  plant(dir);
  ASSERT_TRUE(CopyFileA(windows_path_of_unix(FIXTURE_DLL).c_str(), (dir + "\\fx_same.dll").c_str(), FALSE));
  cleanup_private_dir(dir.c_str());

  EXPECT_EQ(path_exists(dir), !clean_on);
  EXPECT_EQ(references(module, "fx_same.dll"), 1);
}

// remove_tree alone: no name test, no flag.
TEST(RemoveTree, RemovesEverythingBelowAndTheDirectory) {
  std::string dir = root() + "\\tree\\plain";
  plant(dir);
  plant(dir + "\\a\\b\\c\\more");
  remove_tree(dir.c_str());
  EXPECT_FALSE(path_exists(dir));
  EXPECT_TRUE(path_exists(root() + "\\tree"));
}

TEST(RemoveTree, MissingNullAndEmptyDoNothing) {
  std::string dir = root() + "\\tree_none";
  plant(dir);
  {
    cwd_guard cwd(dir);
    remove_tree(nullptr);
    remove_tree("");
    remove_tree((dir + "\\absent").c_str());
  }
  expect_intact(dir);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  install_skip_check();
  const char* mode = nullptr;
  for (int i = 1; i < argc; i++)
    if (std::strncmp(argv[i], "--clean=", 8) == 0) mode = argv[i] + 8;
  if (!mode || (std::strcmp(mode, "0") != 0 && std::strcmp(mode, "1") != 0)) {
    std::fprintf(stderr, "usage: %s --clean=0|1 [gtest options]\n", argv[0]);
    return 2;
  }
  clean_on = mode[0] == '1';
  env_set("QIR_CLEAN", mode);
  clean_mode_enabled();
  env_set("QIR_CLEAN", clean_on ? "0" : "1");
  return RUN_ALL_TESTS();
}
