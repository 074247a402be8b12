// find_on_path as a shell finds a program: the first folder of PATH that holds an
// executable file of the name.
#include "tools/qirpack/files/run_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets PATH for the test's life and puts the old value back.
struct path_variable {
  std::string saved;
  bool was_set;
  explicit path_variable(const std::string& value) {
    const char* old = std::getenv("PATH");
    was_set = old != nullptr;
    saved = old ? old : "";
    setenv("PATH", value.c_str(), 1);
  }
  ~path_variable() {
    if (was_set)
      setenv("PATH", saved.c_str(), 1);
    else
      unsetenv("PATH");
  }
};

TEST(FindOnPath, TakesTheFirstFolderWithAnExecutableFile) {
  fs::path dir = fresh_test_dir("find_on_path");
  write_text(dir / "plain/tool", "not executable");
  fs::create_directories(dir / "folder/tool");
  write_text(dir / "exec/tool", "#!/bin/sh\n");
  chmod((dir / "exec/tool").c_str(), 0755);
  write_text(dir / "later/tool", "#!/bin/sh\n");
  chmod((dir / "later/tool").c_str(), 0755);
  std::string plain = (dir / "plain").string(), folder = (dir / "folder").string();
  std::string exec = (dir / "exec").string(), later = (dir / "later").string();
  struct path_case {
    std::string path;
    fs::path found;
  };
  const path_case cases[] = {
      {plain + ":" + folder + ":" + exec + ":" + later, dir / "exec/tool"},
      {later + ":" + exec, dir / "later/tool"},
      {plain + ":" + folder, fs::path()},
      {"", fs::path()},
  };
  for (const path_case& c : cases) {
    path_variable set(c.path);
    EXPECT_EQ(find_on_path("tool"), c.found) << "PATH=" << c.path;
  }
  // An empty entry is the current folder, as for a shell.
  fs::path here = fs::current_path();
  fs::current_path(dir / "exec");
  {
    path_variable set(plain + "::" + later);
    EXPECT_EQ(find_on_path("tool"), fs::path(".") / "tool");
  }
  fs::current_path(here);
}

}  // namespace
