// The project file: its keys read as the options would be, the command line over it,
// and the mistakes a user makes in it named.
#include "tools/qirpack/cli/project_file.h"

#include <gtest/gtest.h>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// One read's outcome: its status, its options, the file's inputs kept apart, and the message.
struct settings_read {
  int rc = 0;
  pack_options options;
  std::vector<std::string> inputs;
  std::string err;
};

settings_read read_settings(const std::string& text) {
  settings_read r;
  // The chunk name makes Lua's own messages start with qirpack.lua:line:, as the last wrong case
  // expects.
  r.rc = read_project_settings(text, "@qirpack.lua", &r.options, &r.inputs, &r.err);
  return r;
}

// Both forms of a Lua tool's settings file: globals, or a returned table.
TEST(ProjectFile, ReadsGlobalsOrAReturnedTable) {
  // Both texts must read to the same options. In the second, names builds a list from its
  // arguments, and gsub's second result is dropped because a table field takes one value. Both
  // spellings of cache_root leave one backslash in the value.
  const char* const forms[] = {
      "output = 'app.exe'\n"
      "module = {'a.b', 'c.*'}\n"
      "exclude_module = 'boom'\n"
      "icon = 'app.ico'\n"
      "exclude = {'tests', '*.bak'}\n"
      "cache_root = '{LOCALAPPDATA}\\\\Tool'\n"
      "windowed = true\n"
      "compile = false\n"
      "clean = '0'\n"
      "version_string = {'CompanyName=Ex', 'ProductName=Tool'}\n"
      "record = {{'--help'}, {'list', 'x'}}\n"
      "inputs = {'main.lua', 'data/*.txt'}\n",
      "local function names(...) return {...} end\n"
      "return {output = 'app.exe', module = names('a.b', 'c.*'), exclude_module = {'boom'}, icon = 'app.ico',\n"
      "  exclude = {'tests', '*.bak'}, cache_root = ('{LOCALAPPDATA}/Tool'):gsub('/', '\\\\'), windowed = true,\n"
      "  clean = '0', version_string = {'CompanyName=Ex', 'ProductName=Tool'}, record = {{'--help'}, {'list', 'x'}},\n"
      "  inputs = {'main.lua', 'data/*.txt'}}\n",
  };
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    settings_read r = read_settings(text);
    ASSERT_EQ(r.rc, 0) << r.err;
    const pack_options& o = r.options;
    EXPECT_EQ(o.output, "app.exe");
    EXPECT_EQ(o.search.modules, (std::vector<std::string>{"a.b", "c.*"}));
    EXPECT_EQ(o.search.excluded, std::vector<std::string>{"boom"});
    EXPECT_EQ(o.identity.icon_path, "app.ico");
    EXPECT_EQ(o.excludes, (std::vector<std::string>{"tests", "*.bak"}));
    EXPECT_EQ(o.cache_root, "{LOCALAPPDATA}\\Tool");
    EXPECT_TRUE(o.identity.windowed);
    EXPECT_FALSE(o.compile);
    // clean = '0' still turns clean on, keeping 0 as its value.
    EXPECT_TRUE(o.clean);
    EXPECT_EQ(o.clean_value, "0");
    ASSERT_EQ(o.identity.strings.size(), 2u);
    EXPECT_EQ(o.identity.strings[1].second, "Tool");
    EXPECT_EQ(o.records, (std::vector<std::vector<std::string>>{{"--help"}, {"list", "x"}}));
    EXPECT_EQ(r.inputs, (std::vector<std::string>{"main.lua", "data/*.txt"}));
    // The file's inputs come back apart, and pack_options.inputs stays empty until
    // parse_command_line chooses between them and the operands.
    EXPECT_TRUE(o.inputs.empty());
  }
  // A flat list is one run, so --version is that run's argument and not a command.
  settings_read one_run = read_settings("record = {'--version'}");
  ASSERT_EQ(one_run.rc, 0) << one_run.err;
  EXPECT_EQ(one_run.options.records, (std::vector<std::vector<std::string>>{{"--version"}}));
  settings_read bare = read_settings("record = true");
  ASSERT_EQ(bare.rc, 0) << bare.err;
  // true gives one run with no arguments.
  EXPECT_EQ(bare.options.records, (std::vector<std::vector<std::string>>{{}}));
}

TEST(ProjectFile, NamesWhatIsWrong) {
  struct wrong_case {
    const char* text;
    const char* reason;
  };
  // Most messages come from reading the keys. "runs into" comes from the option parser that the
  // words go through, and the last two come from Lua itself; the os case shows that the file
  // cannot reach os. {x = 'a'} has a raw length of 0 but one key, so it is no list.
  const wrong_case cases[] = {
      {"outptu = 'app.exe'", "unknown key outptu; did you mean output?"},
      {"frobnicate = 1", "unknown key frobnicate"},
      {"output = {'a.exe', 'b.exe'}", "key output takes a string, not a table"},
      {"module = 3", "key module takes a string or a list of strings, not a number"},
      {"module = {'a', 3}", "key module: item 2 is a number, not a string"},
      {"module = {x = 'a'}", "not a table of other keys"},
      {"windowed = 'yes'", "key windowed is a switch: true or false"},
      {"list = 'app.exe'", "key list is not a setting: --list is a command of its own"},
      {"config = 'other.lua'", "--config is a command of its own"},
      {"cache_root = '{LOCALAPPDATA}WordTool'", "runs into"},
      {"output = 'a.exe' return {output = 'b.exe'}", "both sets globals and returns a table"},
      {"return 'app.exe'", "it returns a string"},
      {"output = os.getenv('HOME')", "attempt to index a nil value (global 'os')"},
      {"output = ", "qirpack.lua:1:"},
  };
  for (const wrong_case& c : cases) {
    settings_read r = read_settings(c.text);
    EXPECT_EQ(r.rc, -1) << c.text;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.text << ": " << r.err;
  }
}

// The command line goes over the file: a value replaces the file's, a repeatable option
// adds to its list, operands replace its inputs; a command that packs nothing reads no file.
TEST(ProjectFile, TheCommandLineGoesOverIt) {
  // project_file_for looks in the current directory, so the test moves into dir.
  fs::path dir = fresh_test_dir("project_merge");
  // strict is checked apart, after the cases.
  write_text(dir / "qirpack.lua", "output = 'dist/app.exe'\nmodule = {'a'}\ninputs = {'main.lua'}\nstrict = true\n");
  write_text(dir / "other.lua", "return {output = 'other.exe', inputs = 'x.lua'}");
  fs::path here = fs::current_path();
  fs::current_path(dir);
  struct merge_case {
    std::vector<const char*> args;
    int rc;
    std::string output;
    std::vector<std::string> modules;
    std::vector<std::string> inputs;
    std::string used;
  };
  // -o replaces the file's output while --module adds b to its a. An operand replaces the inputs.
  // other.lua's single string inputs still counts as a list. --list reads no file, so everything
  // stays empty.
  const merge_case cases[] = {
      {{}, 0, "dist/app.exe", {"a"}, {"main.lua"}, "qirpack.lua"},
      {{"-o", "b.exe", "--module", "b"}, 0, "b.exe", {"a", "b"}, {"main.lua"}, "qirpack.lua"},
      {{"extra.lua"}, 0, "dist/app.exe", {"a"}, {"extra.lua"}, "qirpack.lua"},
      {{"--config", "other.lua"}, 0, "other.exe", {}, {"x.lua"}, "other.lua"},
      {{"--list", "app.exe"}, 0, "", {}, {}, ""},
  };
  // Mismatches are collected and reported only after the working directory is restored, so no
  // assertion leaves the test inside dir.
  std::vector<std::string> failures;
  for (const merge_case& c : cases) {
    std::vector<const char*> argv{"qirpack"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    pack_options o;
    std::string used, err;
    int rc = parse_command_line(static_cast<int>(argv.size()), argv.data(), &o, &used, &err);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    if (rc != c.rc) failures.push_back(what + ": " + err);
    if (o.output != c.output || o.search.modules != c.modules || o.inputs != c.inputs || used != c.used)
      failures.push_back(what + ": output " + o.output + ", used " + used);
  }
  pack_options strict_read;
  std::string used, err;
  const char* plain[] = {"qirpack"};
  parse_command_line(1, plain, &strict_read, &used, &err);
  std::string missing_err;
  const char* missing[] = {"qirpack", "--config", "nowhere.lua"};
  pack_options none;
  int missing_rc = parse_command_line(3, missing, &none, &used, &missing_err);
  // Restored before any expectation runs.
  fs::current_path(here);
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_TRUE(strict_read.strict);
  EXPECT_EQ(missing_rc, -1);
  // The read error names the --config file that does not exist.
  EXPECT_NE(missing_err.find("nowhere.lua"), std::string::npos) << missing_err;
}

}  // namespace
