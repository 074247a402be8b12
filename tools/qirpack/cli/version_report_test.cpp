// qirpack --version run as a user runs it: the tool's version, the launcher it would
// take (given, beside it, in an installation's share/qir, or none) with its version
// mark and its Lua release.
#include <gtest/gtest.h>

#include "qir_version.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// qirpack copied to dir/bin, so that its default launcher is the one the test puts.
fs::path installed_tool(const fs::path& dir) {
  fs::path tool = dir / "bin/qirpack";
  fs::create_directories(tool.parent_path());
  fs::copy_file(QIRPACK_EXE, tool);
  return tool;
}

TEST(QirpackVersion, NamesTheToolTheLauncherAndItsLua) {
  fs::path dir = fresh_test_dir("version_report");
  fs::path tool = installed_tool(dir);
  std::vector<uint8_t> marked = fake_launcher();
  put_launcher_marks(&marked, "3.2.1", "5.4.6");
  write_bytes(dir / "marked.exe", marked);
  write_bytes(dir / "unmarked.exe", fake_launcher());
  const std::string first = std::string("qirpack ") + QIR_VERSION + "\n";

  struct version_case {
    const char* what;
    std::vector<std::string> args;
    std::string lines;  // after the first
  } cases[] = {
      {"no launcher where it looks",
       {"--version"},
       "launcher: none found (none beside qirpack or at ../share/qir/qirl.exe from it: " +
           (dir / "bin/qirl.exe").string() + ")\nlua: unknown (no launcher)\n"},
      {"a marked launcher given",
       {"--version", "--launcher", (dir / "marked.exe").string()},
       "launcher: 3.2.1 (" + (dir / "marked.exe").string() + ")\nlua: 5.4.6 (the launcher's host)\n"},
      {"--launcher before --version",
       {"--launcher=" + (dir / "marked.exe").string(), "--version"},
       "launcher: 3.2.1 (" + (dir / "marked.exe").string() + ")\nlua: 5.4.6 (the launcher's host)\n"},
      {"an unmarked launcher",
       {"--version", "--launcher", (dir / "unmarked.exe").string()},
       "launcher: unknown version (" + (dir / "unmarked.exe").string() +
           ": no version mark)\nlua: none (the launcher carries no Lua library)\n"},
  };
  for (const version_case& c : cases) {
    std::vector<std::string> argv = {tool.string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    EXPECT_EQ(run_command(argv, &out), 0) << c.what;
    EXPECT_EQ(out, first + c.lines) << c.what;
  }

  std::string out;
  EXPECT_EQ(run_command({tool.string(), "--version", "--launcher", (dir / "gone.exe").string()}, &out), 0);
  EXPECT_NE(out.find("launcher: unreadable ("), std::string::npos) << out;
  EXPECT_NE(out.find("lua: unknown (no launcher)"), std::string::npos) << out;

  // The installed layout: PREFIX/share/qir/qirl.exe for PREFIX/bin/qirpack.
  write_bytes(dir / "share/qir/qirl.exe", marked);
  EXPECT_EQ(run_command({tool.string(), "--version"}, &out), 0);
  EXPECT_EQ(out, first + "launcher: 3.2.1 (" + (dir / "share/qir/qirl.exe").string() +
                     ")\nlua: 5.4.6 (the launcher's host)\n");
}

}  // namespace
