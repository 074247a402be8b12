/*
 * Drives parse_options through a helper that puts a program name in front of the given words, then
 * checks the fields of pack_options each form leaves. The tests cover the value forms, the
 * last-given-wins and repeatable options, the information commands, the checks on --cache-root,
 * and the identity options. They also walk a table of usage errors, each matched by a fragment of
 * its message. The last two tests hold option_table() against the README's option column and
 * against the usage text, whose lines must stay under 80 columns.
 */
#include "tools/qirpack/cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

// args is taken by value so "qirpack" can be inserted as argv[0], because parse_options reads
// argv[1..argc-1]; args.data() stays valid for the whole call.
int parse(std::vector<const char*> args, pack_options* options, std::string* err) {
  args.insert(args.begin(), "qirpack");
  return parse_options(static_cast<int>(args.size()), args.data(), options, err);
}

TEST(ParseOptions, ReadsEveryOptionForm) {
  // o is reused across calls, and later checks such as clean being false at the third parse and
  // launcher being empty under --version expect nothing to carry over from an earlier parse.
  pack_options o;
  std::string err;
  ASSERT_EQ(parse({"-o", "app.exe", "--clean", "--launcher", "l.exe", "dir", "f.lua"}, &o, &err), 0) << err;
  EXPECT_EQ(o.output, "app.exe");
  EXPECT_EQ(o.launcher, "l.exe");
  EXPECT_TRUE(o.clean);
  EXPECT_EQ(o.clean_value, "1");
  EXPECT_FALSE(o.archive_only);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"dir", "f.lua"}));

  // "abcde" is five characters, the longest clean value accepted; the usage errors show six, or an
  // empty value, rejected.
  ASSERT_EQ(parse({"--output=a.exe", "--clean=abcde", "--launcher=x", "d"}, &o, &err), 0) << err;
  EXPECT_EQ(o.output, "a.exe");
  EXPECT_EQ(o.clean_value, "abcde");
  EXPECT_EQ(o.launcher, "x");

  // After "--", words that look like options, and a lone "-", are kept as inputs.
  ASSERT_EQ(parse({"--archive", "-o", "a.qir", "--", "--odd-name", "-"}, &o, &err), 0) << err;
  EXPECT_TRUE(o.archive_only);
  EXPECT_FALSE(o.clean);
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"--odd-name", "-"}));

  // --build-native is repeatable, each source in order.
  ASSERT_EQ(parse({"-o", "a", "--build-native", "lua-term-0.07", "--build-native=x.src.rock", "d"}, &o, &err), 0)
      << err;
  EXPECT_EQ(o.build_native, (std::vector<std::string>{"lua-term-0.07", "x.src.rock"}));

  // The last --clean counts, the bare form meaning "1".
  ASSERT_EQ(parse({"-o", "a", "--clean=0", "--clean", "d"}, &o, &err), 0) << err;
  // The bare --clean resets the value "0" given before it to "1", so it is not the case that the
  // first value wins.
  EXPECT_EQ(o.clean_value, "1");

  // No inputs: the runtime of a packed file, with the folder and the launcher of a .qir.
  ASSERT_EQ(parse({"--unpack-runtime", "app.qir", "-o", "rt", "--launcher", "qirl.exe"}, &o, &err), 0) << err;
  EXPECT_EQ(o.unpack_runtime, "app.qir");
  EXPECT_EQ(o.output, "rt");
  EXPECT_EQ(o.launcher, "qirl.exe");

  // The result is 0 even with the unknown --bogus, because --help skips the other checks.
  ASSERT_EQ(parse({"--help", "--bogus"}, &o, &err), 0);
  EXPECT_TRUE(o.help);

  // --strip is the part of --compile that leaves the debug information out: it implies it.
  ASSERT_EQ(parse({"-o", "a.exe", "--strip", "d"}, &o, &err), 0) << err;
  EXPECT_TRUE(o.compile);
  EXPECT_TRUE(o.strip);

  ASSERT_EQ(parse({"-o", "a.exe", "--exclude", "tests", "--exclude=*.bak", "--strict", "--report", "r.json", "-v", "d"},
                  &o, &err),
            0)
      << err;
  EXPECT_EQ(o.excludes, (std::vector<std::string>{"tests", "*.bak"}));
  EXPECT_TRUE(o.strict);
  EXPECT_EQ(o.report, "r.json");
  EXPECT_EQ(o.verbosity, 1);
  // The .qir check ignores case: "A.QIR" is accepted, while "app.exe" with --archive is refused.
  ASSERT_EQ(parse({"--archive", "-o", "A.QIR", "-q", "d"}, &o, &err), 0) << err;
  EXPECT_EQ(o.verbosity, -1);
}

TEST(ParseOptions, ReadsTheInformationOptions) {
  pack_options o;
  std::string err;
  ASSERT_EQ(parse({"--version"}, &o, &err), 0) << err;
  EXPECT_TRUE(o.version);
  EXPECT_TRUE(o.launcher.empty());
  // --launcher is the one option allowed beside --version, since --version reads a launcher.
  ASSERT_EQ(parse({"--launcher", "l.exe", "--version"}, &o, &err), 0) << err;
  EXPECT_TRUE(o.version);
  EXPECT_EQ(o.launcher, "l.exe");
  ASSERT_EQ(parse({"--licenses"}, &o, &err), 0) << err;
  EXPECT_TRUE(o.licenses);
  EXPECT_FALSE(o.version);
}

TEST(ParseOptions, ReadsTheCacheRoot) {
  pack_options o;
  std::string err;
  ASSERT_EQ(parse({"-o", "a.exe", "--cache-root", "{LOCALAPPDATA}\\Vendor App", "d"}, &o, &err), 0) << err;
  EXPECT_EQ(o.cache_root, "{LOCALAPPDATA}\\Vendor App");
  ASSERT_EQ(parse({"-o", "a.exe", "--cache-root=%ProgramData%\\V", "--clean", "d"}, &o, &err), 0) << err;
  EXPECT_EQ(o.cache_root, "%ProgramData%\\V");
  EXPECT_TRUE(o.clean);
  ASSERT_EQ(parse({"-o", "a.exe", "d"}, &o, &err), 0) << err;
  EXPECT_TRUE(o.cache_root.empty());
  // Behind a placeholder, a separator of either kind.
  for (const char* root : {"{LOCALAPPDATA}/WordTool", "{LOCALAPPDATA}\\WordTool", "{EXE_DIR}", "{TEMP}\\{EXE_DIR}"})
    EXPECT_EQ(parse({"-o", "a.exe", "--cache-root", root, "d"}, &o, &err), 0) << root << ": " << err;

  // The record holds 237 bytes of template.
  std::string longest = "C:\\" + std::string(234, 'x');
  ASSERT_EQ(longest.size(), 237u);
  EXPECT_EQ(parse({"-o", "a.exe", "--cache-root", longest.c_str(), "d"}, &o, &err), 0) << err;
  std::string too_long = longest + "y";
  EXPECT_EQ(parse({"-o", "a.exe", "--cache-root", too_long.c_str(), "d"}, &o, &err), -1);
  EXPECT_NE(err.find("has 238 bytes; the launcher's record holds 237 at most"), std::string::npos) << err;
}

TEST(ParseOptions, ReadsTheIdentityOptions) {
  pack_options o;
  std::string err;
  // "--file-version 1.2" fills the missing parts with zeros to give 1.2.0.0. A --version-string
  // value is split at its first '=', so "CompanyName=Ex=Ltd" gives the value "Ex=Ltd", and
  // "Comments=" gives an empty value.
  ASSERT_EQ(parse({"-o", "a.exe", "--icon", "i.ico", "--manifest=m.xml", "--file-version", "1.2",
                   "--product-version=3.4.5.6", "--version-string", "CompanyName=Ex=Ltd",
                   "--version-string=Comments=", "--version-string", "CompanyName=Other", "--windowed", "d"},
                  &o, &err),
            0)
      << err;
  EXPECT_EQ(o.identity.icon_path, "i.ico");
  EXPECT_EQ(o.identity.manifest_path, "m.xml");
  EXPECT_TRUE(o.identity.windowed);
  EXPECT_TRUE(o.identity.file_version_given);
  EXPECT_EQ(version_text(o.identity.file_version), "1.2.0.0");
  EXPECT_EQ(version_text(o.identity.product_version), "3.4.5.6");
  // In order, repeats kept: the record keeps the last value of a name.
  std::vector<std::pair<std::string, std::string>> strings = {{"CompanyName", "Ex=Ltd"},
                                                              {"Comments", ""},
                                                              {"CompanyName", "Other"}};
  EXPECT_EQ(o.identity.strings, strings);
  EXPECT_EQ(o.inputs, std::vector<std::string>{"d"});

  // Without any identity option, no version record is wanted and windowed stays false.
  ASSERT_EQ(parse({"-o", "a.exe", "d"}, &o, &err), 0);
  EXPECT_FALSE(wants_version_record(o.identity));
  EXPECT_FALSE(o.identity.windowed);
}

TEST(ParseOptions, UsageErrors) {
  struct usage_case {
    std::vector<const char*> args;
    const char* reason;
  };
  // Each case must return -1 and leave a message containing reason. The cases include the
  // misspelling hints from closest_name and the rules between options that
  // check_option_combination applies.
  const usage_case cases[] = {
      {{}, "no output"},
      {{"dir"}, "no output"},
      {{"-o", "a.exe"}, "no files"},
      {{"dir", "-o"}, "needs a value"},
      {{"-o", "a", "--launcher"}, "needs a value"},
      {{"-o", "a", "--bogus", "d"}, "unknown option --bogus"},
      {{"-oa", "d"}, "unknown option"},
      {{"-o", "a", "--clean=abcdef", "d"}, "1 to 5 characters"},
      {{"-o", "a", "--clean=", "d"}, "1 to 5 characters"},
      {{"-o", "a", "--clean=a b", "d"}, "printable"},
      {{"--archive", "--clean", "-o", "a", "d"}, "do not apply"},
      {{"--archive", "--launcher", "l", "-o", "a", "d"}, "do not apply"},
      {{"--archive", "--icon", "i.ico", "-o", "a", "d"}, "do not apply"},
      {{"--list", "f", "-o", "a"}, "give it alone"},
      {{"--list", "f", "--version"}, "--version reads a launcher and packs nothing"},
      {{"--version", "-o", "a", "d"}, "give it alone or with --launcher"},
      {{"--version", "--clean"}, "give it alone or with --launcher"},
      {{"--version", "--licenses"}, "give it alone"},
      {{"--licenses", "--launcher", "l"}, "--licenses packs nothing: give it alone"},
      {{"--licenses", "d"}, "--licenses packs nothing"},
      {{"--version=1"}, "option --version takes no value"},
      {{"--list", "f", "--unpack-runtime", "g"}, "give it alone"},
      {{"--unpack-runtime", "a.exe", "d"}, "packs nothing"},
      {{"--unpack-runtime", "a.exe", "--clean"}, "packs nothing"},
      {{"--unpack-runtime", "a.exe", "--windowed"}, "packs nothing"},
      {{"--unpack-runtime", "a.exe", "--compile"}, "packs nothing"},
      {{"--unpack-runtime", "a.exe", "--build-native", "src"}, "packs nothing"},
      {{"--list", "f", "--build-native", "src"}, "give it alone"},
      {{"-o", "a", "--build-native=", "d"}, "option --build-native needs a value"},
      {{"--unpack-runtime="}, "option --unpack-runtime needs a value"},
      {{"-o", "a", "--windowed=yes", "d"}, "option --windowed takes no value"},
      {{"-o", "a", "--archive=1", "d"}, "option --archive takes no value"},
      {{"-o", "a", "--icon=", "d"}, "option --icon needs a value"},
      {{"-o", "a", "d", "--module"}, "option --module needs a value"},
      {{"-o", "a", "--module", "x", "--exclude-module=x", "d"}, "both with --module"},
      {{"-o", "a", "--file-version", "1.2.3.4.5", "d"}, "A.B.C.D"},
      {{"-o", "a", "--cache-root=", "d"}, "option --cache-root needs a value"},
      {{"-o", "a", "--cache-root", "{APPDATA}\\x", "d"}, "{APPDATA} is no placeholder"},
      {{"-o", "a", "--cache-root", "cache", "d"}, "not an absolute folder"},
      {{"-o", "a", "--cache-root", "C:\\100%\\x", "d"}, "malformed at \"%\\x\""},
      {{"--archive", "--cache-root", "C:\\x", "-o", "a", "d"}, "--cache-root does not apply"},
      {{"--list", "f", "--cache-root", "C:\\x"}, "give it alone"},
      {{"-o", "a", "--outptu", "b", "d"}, "unknown option --outptu; did you mean --output?"},
      {{"-o", "a", "--exclude-modul=x", "d"}, "did you mean --exclude-module?"},
      {{"-o", "a", "--stric", "d"}, "did you mean --strict?"},
      {{"--archive", "-o", "app.exe", "d"}, "name the output APP.qir"},
      {{"-q", "-v", "-o", "a", "d"}, "give one of them"},
      {{"--list", "f", "--strict"}, "give it alone"},
      {{"-o", "a", "--cache-root", "{LOCALAPPDATA}WordTool", "d"},
       "the placeholder {LOCALAPPDATA} runs into \"WordTool\""},
      {{"-o", "a", "--cache-root", "{EXE_DIR}\xc3\xa9", "d"}, "runs into"},
      {{"--list", "f", "--no-error-box"}, "give it alone"},
      {{"--unpack-runtime", "a.exe", "--no-error-box"}, "packs nothing"},
      {{"-o", "a", "--no-error-box=1", "d"}, "option --no-error-box takes no value"},
  };
  // A fresh pack_options and err per case. The trace shows the first argument, or "(none)" for the
  // empty case.
  for (const usage_case& c : cases) {
    pack_options o;
    std::string err;
    EXPECT_EQ(parse(c.args, &o, &err), -1) << (c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
}

// The forms the README's option table gives in its first column: "`-o PATH`",
// "`--clean[=VALUE]`", ... ("--" itself is no option of the table).
std::set<std::string> readme_option_forms() {
  // If the README cannot be opened, the loop reads no line and the set stays empty, so the
  // comparison in the next test fails rather than passing.
  std::ifstream in(std::string(QIR_SOURCE_DIR) + "/tools/qirpack/README.md");
  std::set<std::string> forms;
  std::string line;
  while (std::getline(in, line)) {
    // Only table rows whose first cell starts with a backticked option ("| `-") are read. Other
    // rows and prose are skipped.
    if (line.rfind("| `-", 0) != 0) continue;
    // The cell is the text between the line's first '|' and the next one.
    std::string cell = line.substr(1, line.find('|', 1) - 1);
    // Each pair of backticks gives one form. For the cell " `-o PATH` " the form is "-o PATH", and
    // at then moves past the closing backtick to look for the next pair.
    for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
      size_t end = cell.find('`', at + 1);
      std::string form = cell.substr(at + 1, end - at - 1);
      if (form != "--") forms.insert(form);
      at = end + 1;
    }
  }
  return forms;
}

TEST(OptionTable, TheReadmeListsTheSameOptionsAndArguments) {
  std::set<std::string> table;
  for (const option_row& row : option_table()) {
    // Both spellings of a row go into the set, so the README must list the short form too.
    // Comparing sets ignores order and duplicates.
    table.insert(option_form(row, false));
    if (row.short_name) table.insert(option_form(row, true));
  }
  EXPECT_EQ(readme_option_forms(), table);
}

TEST(OptionTable, UsageShowsEveryOptionWithinEightyColumns) {
  std::string usage = usage_text();
  for (const option_row& row : option_table()) {
    std::string label = row.short_name ? std::string(row.short_name) + ", " : std::string();
    label += option_form(row, false);
    // The label, such as "-o, --output PATH", must start a line after two spaces. It is followed
    // either by the summary after a space or, when the summary is on the next line, by the
    // newline.
    bool shown = usage.find("\n  " + label + "\n") != std::string::npos ||
                 usage.find("\n  " + label + " ") != std::string::npos;
    EXPECT_TRUE(shown) << label << " starts no line";
  }
  // "--" is in no row of the table, so its line of the usage text is checked on its own.
  EXPECT_NE(usage.find("\n  --                  the arguments after it are inputs"), std::string::npos) << usage;
  std::istringstream lines(usage);
  std::string line;
  while (std::getline(lines, line)) EXPECT_LT(line.size(), 80u) << line;
}

}  // namespace
