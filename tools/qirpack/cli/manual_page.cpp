/*
 * Builds the qirpack manual page as roff text from the tables the usage text also uses:
 * usage_texts for the prose, and option_table with each group's title and note for the options.
 * Fixed FILES, ENVIRONMENT, EXAMPLES and SEE ALSO sections follow. Table and prose text passes
 * through roff_text, so leading dots, backslashes and option dashes print literally. option_tag
 * builds each option's bold-and-italic tag line, and sentence turns each summary into a
 * capitalised sentence with a full stop.
 */
#include "tools/qirpack/cli/manual_page.h"

#include <cctype>

#include "qir_version.h"
#include "tools/qirpack/cli/options.h"

namespace {

// An option's tag line: "\fB\-o\fR, \fB\-\-output\fR \fIPATH\fR",
// "\fB\-\-clean\fR[=\fIVALUE\fR]".
std::string option_tag(const option_row& row) {
  // A row without a short name starts directly with the long name; without an argument the tag
  // ends there.
  std::string tag;
  if (row.short_name) tag += "\\fB" + roff_text(row.short_name) + "\\fR, ";
  tag += "\\fB" + roff_text(row.name) + "\\fR";
  if (!row.argument) return tag;
  std::string argument = "\\fI" + roff_text(row.argument) + "\\fR";
  // Optional values attach with "=" inside brackets; rows of option_value::arguments show an
  // optional "--" before the argument; any other row puts the argument after a space.
  if (row.value == option_value::optional) return tag + "[=" + argument + "]";
  if (row.value == option_value::arguments) return tag + " [\\-\\- " + argument + "]";
  return tag + " " + argument;
}

struct manual_example {
  const char* what;
  const char* command;
};

const manual_example examples[] = {
    {"A script and every module it requires, found as lua5.4 finds them (run it where lua5.4 main.lua works):",
     "qirpack -o app.exe main.lua"},
    {"A folder as it is, without its tests, and failing when a module is missing:",
     "qirpack -o app.exe --strict --exclude tests myapp/"},
    {"Data files by a pattern that qirpack expands itself, under their own paths:",
     "qirpack -o app.exe main.lua 'data/*.txt'"},
    {"An archive for the stock launcher, and its run:", "qirpack --archive -o app.qir myapp/\nqirl.exe app.qir ARGS"},
    {"The command kept in qirpack.lua, run again with no arguments:",
     "output = \"app.exe\"\ninputs = {\"main.lua\", \"data/*.txt\"}\nmodule = {\"app.plugins.*\"}\n\nqirpack"},
    {"What a packed file carries, and why each module went in:",
     "qirpack --list app.exe\nqirpack -v --report pack.json -o app.exe main.lua"},
};

// A summary as a sentence: its first letter upper case, a full stop at its end.
std::string sentence(std::string_view text) {
  // Capitalises only the first character and adds a full stop unless one ends the text: "packs
  // files" becomes "Packs files."; an empty text stays empty, with no stop.
  std::string s(text);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  if (!s.empty() && s.back() != '.') s += '.';
  return s;
}

}  // namespace

std::string roff_text(std::string_view text) {
  std::string out;
  // roff reads a line starting with a dot or an apostrophe as a request, so \& goes in front; only
  // the text's first character is checked.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char before = i == 0 ? ' ' : text[i - 1];
    // A backslash becomes \e, roff's printable backslash.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' &&
               (before == ' ' || before == '-' || before == '[' || before == '(' || before == '|' || i == 0)) {
      // Only a hyphen at the start, after a space, another hyphen, an opening bracket or
      // parenthesis, or a bar becomes \-, the minus that renders as an option dash: "-o" gives
      // "\-o" and "--out" gives "\-\-out", while "read-only" keeps its plain hyphen.
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string manual_page() {
  const usage_prose& prose = usage_texts();
  std::string out = ".\\\" The manual page of qirpack, written by the build from its option table.\n";
  // QIR_VERSION is spliced into the literal at compile time; the date field is left empty.
  out += ".TH QIRPACK 1 \"\" \"qir " QIR_VERSION "\" \"User Commands\"\n";
  out += ".SH NAME\nqirpack \\- " + roff_text(prose.purpose) + "\n";
  // .nh turns hyphenation off for the synopsis forms, separated by .br, and the .hy before
  // DESCRIPTION turns it back on.
  out += ".SH SYNOPSIS\n.nh\n";
  bool first = true;
  for (const char* form : prose.forms) {
    if (!first) out += ".br\n";
    first = false;
    out += ".B qirpack\n" + roff_text(form) + "\n";
  }
  out += ".hy\n.SH DESCRIPTION\n" + roff_text(prose.description) + "\n";
  out += ".PP\n" + roff_text(prose.remarks) + "\n";
  out += ".SH OPTIONS\n";
  const option_row* previous = nullptr;
  for (const option_row& row : option_table()) {
    // A subsection heading is written whenever the group differs from the previous row's, so the
    // table must keep each group's rows together or the heading repeats.
    if (!previous || previous->group != row.group) {
      out += ".SS " + roff_text(group_title(row.group)) + "\n";
      // A note whose first character is the terminator is skipped.
      if (*group_note(row.group)) out += roff_text(group_note(row.group)) + "\n";
    }
    previous = &row;
    out += ".TP\n" + option_tag(row) + "\n" + roff_text(sentence(row.summary)) + "\n";
  }
  // The "--" entry is not in the option table, so it is added after the last group.
  out += ".TP\n\\fB\\-\\-\\fR\n" + roff_text(sentence(prose.end_of_options)) + "\n";
  out += ".SH \"EXIT STATUS\"\n" + roff_text(sentence(prose.exit_status)) + "\n";
  out += ".SH FILES\n"
         ".TP\n\\fIqirl.exe\\fR, \\fI../share/qir/qirl.exe\\fR\n"
         "The launcher a pack copies without \\fB\\-\\-launcher\\fR: beside the running "
         "\\fBqirpack\\fR, else under the installation prefix of its folder.\n"
         ".TP\n\\fIlua/5.4\\fR, \\fI../share/qir/lua/5.4\\fR\n"
         "From the folder of \\fBqirpack\\fR, by the same rule: the shipped Windows builds of "
         "native Lua modules, a root of both \\fB\\-\\-path\\fR (\\fI?.lua\\fR) and "
         "\\fB\\-\\-cpath\\fR (\\fI?.dll\\fR).\n"
         ".TP\n\\fIlua.exe\\fR\n"
         "For \\fBqirpack.exe\\fR, by the same rule: the interpreter of \\fB\\-\\-record\\fR "
         "without \\fB\\-\\-lua\\fR.\n";
  out += ".TP\n\\fIqirpack.lua\\fR\n"
         "The project file in the current folder (or the one \\fB\\-\\-config\\fR names): a Lua table "
         "whose keys are the long option names with \\fB\\-\\fR written \\fB_\\fR, and "
         "\\fIinputs\\fR for the operands. Options on the command line go over it.\n";
  out += ".SH ENVIRONMENT\n"
         ".TP\n\\fBLUA_PATH_5_4\\fR, \\fBLUA_PATH\\fR\n"
         "The Lua path templates of the module search, as for \\fBlua5.4\\fR, unless "
         "\\fB\\-\\-path\\fR is given.\n"
         ".TP\n\\fBLUA_CPATH_5_4\\fR, \\fBLUA_CPATH\\fR\n"
         "The native module templates, unless \\fB\\-\\-cpath\\fR is given.\n"
         ".TP\n\\fBPATH\\fR\n"
         "Where \\fB\\-\\-record\\fR finds \\fBlua5.4\\fR (or the program \\fB\\-\\-lua\\fR names).\n"
         ".TP\n\\fBTMPDIR\\fR\n"
         "Where a recording run's scratch folder goes.\n";
  out += ".SH EXAMPLES\n";
  // Each command sits in an indented no-fill block, so the newlines inside a command or a project
  // file stay as separate lines.
  for (const manual_example& e : examples)
    out += ".PP\n" + roff_text(e.what) + "\n.PP\n.RS\n.nf\n" + roff_text(e.command) + "\n.fi\n.RE\n";
  out += ".SH \"SEE ALSO\"\n.BR lua5.4 (1)\n";
  return out;
}
