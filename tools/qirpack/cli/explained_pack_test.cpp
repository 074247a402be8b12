// The built qirpack says what it packed and why: --strict fails on what may break the
// packed program, --report writes every entry's origin and every note, -q and -v, and a
// project file makes the second pack as easy as the first.
#include <gtest/gtest.h>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Runs Python on a report and prints what the test compares, one fact a line.
std::string report_facts(const fs::path& report) {
  const char* script =
      "import json, sys\n"
      "r = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print('result', r['result'], r['strict'], r['cache_name'] is not None)\n"
      "for e in r['entries']:\n"
      "    print('entry', e['name'], e['origin'], e['by'], e['shipped'], e['size'] > 0, e['stored_size'] > 0, "
      "e['method'])\n"
      "for n in r['notes']:\n"
      "    print('note', n['kind'], n['may_fail'], n['optional'])\n"
      "for l in r['left_out']:\n"
      "    print('left_out', l['path'], l['reason'], l['folder'])\n";
  std::string out;
  EXPECT_EQ(run_command({"python3", "-c", script, report.string()}, &out), 0) << out;
  return out;
}

// What a program that may fail looks like to --strict: each reason alone, as a note
// without it (status 0) and as an error with it (status 1, nothing written); and the way
// to tell qirpack that a program loads a module from disk at run time.
TEST(ExplainedPack, StrictFailsOnEveryNoteThatMeansTheProgramMayFail) {
  fs::path dir = fresh_test_dir("explained_strict");
  write_text(dir / "tree/present.lua", "return 1");
  write_text(dir / "c/posix.so", "\x7f"
                                 "ELF, a Linux library");
  write_text(dir / "fine/main.lua", "require 'present'\n");
  write_text(dir / "missing/main.lua", "require 'present'\nrequire 'plugin.from_disk'\n");
  write_text(dir / "linux/main.lua", "local posix = require 'posix'\n");
  write_text(dir / "computed/main.lua", "local name = ...\nrequire(name)\n");
  write_text(dir / "syntax/main.lua", "print('unclosed'\n");
  write_text(dir / "recorded/main.lua", "os.exit(3)\n");
  struct strict_case {
    const char* what;
    const char* app;
    std::vector<std::string> more;
    const char* note;  // empty: none that may fail
  };
  const strict_case cases[] = {
      {"all found", "fine", {}, ""},
      {"a missing module", "missing", {}, "module 'plugin.from_disk' not found (required by main.lua:2)"},
      {"loaded from disk, as said", "missing", {"--exclude-module", "plugin.*"}, ""},
      {"a Linux-only native", "linux", {}, "native module 'posix' (required by main.lua:1) found as"},
      {"a computed require", "computed", {}, "main.lua:2: require of a computed name"},
      {"a computed require, its modules given", "computed", {"--module", "present"}, ""},
      {"a Lua file that does not compile", "syntax", {}, "main.lua does not load as Lua 5.4"},
      {"a failed recording run", "recorded", {"--record"}, "recording run 1 (lua5.4"},
  };
  for (const strict_case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool strict : {false, true}) {
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      std::vector<std::string> args{"--archive", "-o", "out/app.qir", "--path", "tree/?.lua", "--cpath", "c/?.so"};
      if (strict) args.push_back("--strict");
      args.push_back(c.app + std::string("/main.lua"));
      args.insert(args.end(), c.more.begin(), c.more.end());
      std::string out, err;
      int rc = run_qirpack_in(dir, args, &out, &err);
      bool fails = strict && *c.note;
      EXPECT_EQ(rc, fails ? 1 : 0) << err;
      EXPECT_EQ(fs::exists(dir / "out/app.qir"), !fails);
      EXPECT_TRUE(fs::exists(dir / "out/app.qir") || fs::is_empty(dir / "out"));
      if (*c.note) {
        std::string marked = std::string(fails ? "qirpack: error: " : "qirpack: note: ") + c.note;
        EXPECT_NE(err.find(marked), std::string::npos) << err;
      }
      if (fails) {
        EXPECT_NE(err.find("--strict: the packed program may fail for the reasons above; nothing is written"),
                  std::string::npos)
            << err;
      }
      if (!fails) {
        EXPECT_EQ(err.find("error:"), std::string::npos) << err;
      }
    }
  }
}

// A module that lies beside the script, which qirpack cannot see from the folder it runs
// in: the hint names the file and both ways out, with and without --strict.
TEST(ExplainedPack, AMissingModuleBesideTheScriptIsPointedOut) {
  fs::path dir = fresh_test_dir("explained_beside");
  write_text(dir / "p1/main.lua", "local cli = require 'app.cli'\nlocal ui = require 'app.ui'\n");
  write_text(dir / "p1/app/cli.lua", "return {}");
  write_text(dir / "p1/app/ui/init.lua", "return {}");
  fs::create_directories(dir / "out");
  for (bool strict : {false, true}) {
    std::vector<std::string> args{"--archive", "-o", "out/x.qir", "--path", "./?.lua;./?/init.lua", "p1/main.lua"};
    if (strict) args.insert(args.begin(), "--strict");
    std::string out, err;
    EXPECT_EQ(run_qirpack_in(dir, args, &out, &err), strict ? 1 : 0) << err;
    for (const char* hint : {"module 'app.cli' not found (required by main.lua:1); not packed; p1/app/cli.lua exists: "
                             "run qirpack in p1, or add --path 'p1/?.lua;;'",
                             "p1/app/ui/init.lua exists: run qirpack in p1, or add --path 'p1/?/init.lua;;'"})
      EXPECT_NE(err.find(hint), std::string::npos) << err;
  }
}

// The report: every entry with where it came from and what asked for it, its sizes and
// method; the notes with what they mean; what the folder left out. And -v says the same
// in words on stdout, -q keeps both streams quiet.
TEST(ExplainedPack, ReportAndVerbositySayWhatWasPackedAndWhy) {
  fs::path dir = fresh_test_dir("explained_report");
  write_text(dir / "app/main.lua",
             "local util = require 'util'\nlocal ok = pcall(require, 'maybe')\nlocal c = require('cmd.' .. arg[1])\n"
             "local gone = require 'gone'\n");
  write_text(dir / "app/main.lua~", "an editor's backup");
  write_text(dir / "tree/util.lua", "return 1");
  write_text(dir / "tree/cmd/list.lua", "return 2");
  write_text(dir / "words.txt", "some data");
  fs::create_directories(dir / "out");
  std::vector<std::string> args{"--archive", "-o",       "out/app.qir",     "--path", "tree/?.lua", "--cpath",
                                "",          "--report", "out/report.json", "app",    "words.txt"};
  std::string out, err;
  ASSERT_EQ(run_qirpack_in(dir, args, &out, &err), 0) << err;
  EXPECT_EQ(report_facts(dir / "out/report.json"),
            "result packed False True\n"
            "entry cmd/list.lua package cmd.* (main.lua:3) False True True stored\n"
            "entry main.lua folder app False True True deflate\n"
            "entry util.lua require main.lua:1 False True True stored\n"
            "entry words.txt file words.txt False True True stored\n"
            "note missing-module True False\n"
            "note optional-missing False True\n"
            "left_out main.lua~ editor-file False\n");

  args.push_back("-v");
  ASSERT_EQ(run_qirpack_in(dir, args, &out, &err), 0) << err;
  for (const char* line :
       {"  why cmd/list.lua: a module of the package cmd.* (main.lua:3)\n", "  why util.lua: required by main.lua:1\n",
        "  left out main.lua~\n", "  left out of folder inputs: 1 editor file\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_EQ(out.find("why main.lua"), std::string::npos) << out;
  EXPECT_NE(err.find("qirpack: note: module 'gone' not found"), std::string::npos) << err;
  EXPECT_EQ(err.find("out/app.qir:"), std::string::npos) << err;  // the summary stays on stdout

  args.back() = "-q";
  ASSERT_EQ(run_qirpack_in(dir, args, &out, &err), 0) << err;
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  args.back() = "--strict";
  args.push_back("-q");
  EXPECT_EQ(run_qirpack_in(dir, args, &out, &err), 1);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("qirpack: error: module 'gone' not found"), std::string::npos) << err;
  EXPECT_NE(report_facts(dir / "out/report.json").find("result failed True False\n"), std::string::npos);
}

// A pack kept in qirpack.lua runs again with no arguments; its mistakes are usage errors.
TEST(ExplainedPack, AProjectFilePacksWithNoArguments) {
  fs::path dir = fresh_test_dir("explained_project");
  write_bytes(dir / "qirl.exe", fake_launcher());
  write_text(dir / "main.lua", "print(require 'lib.util')\n");
  write_text(dir / "lib/util.lua", "return 'util'\n");
  write_text(dir / "data/a.txt", "a");
  write_text(dir / "data/b.txt", "b");
  write_text(dir / "qirpack.lua",
             "output = 'dist/app.exe'\nlauncher = 'qirl.exe'\ninputs = {'main.lua', 'data/*.txt'}\n"
             "path = './?.lua'\ncpath = ''\nclean = true\n");
  fs::create_directories(dir / "dist");
  std::string out, err;
  ASSERT_EQ(run_qirpack_in(dir, {}, &out, &err), 0) << err;
  EXPECT_EQ(out.rfind("dist/app.exe: 4 files, 0 native modules", 0), 0u) << out;
  std::string names, ignored;
  run_command_in({}, {"unzip", "-Z1", (dir / "dist/app.exe").string()}, &names, &ignored);
  EXPECT_EQ(names, "data/a.txt\ndata/b.txt\nlib/util.lua\nmain.lua\n");
  ASSERT_EQ(run_qirpack({"--list", (dir / "dist/app.exe").string()}, &out), 0) << out;
  EXPECT_NE(out.find("clean-slot: filled QIR_CLEAN=1\n"), std::string::npos) << out;

  write_text(dir / "qirpack.lua", "outptu = 'dist/app.exe'\n");
  EXPECT_EQ(run_qirpack_in(dir, {}, &out, &err), 2);
  EXPECT_NE(err.find("qirpack: qirpack.lua: unknown key outptu; did you mean output?"), std::string::npos) << err;
}

}  // namespace
