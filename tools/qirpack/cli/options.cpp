/*
 * Parses qirpack's command line into a pack_options and writes its usage text, both from one table
 * of option rows. Each row names an option, says how it takes a value and points at the take_
 * function that stores it; parse_option_words matches each word against the rows, take_option
 * fetches the value, and check_option_combination then enforces the rules between options once all
 * are read, so parse_options runs the two in that order. The same rows and the prose in
 * usage_prose feed usage_text and the accessors the manual page is written from. An unknown option
 * gets a suggestion from closest_name.
 */
#include "tools/qirpack/cli/options.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "tools/qirpack/image/launcher_image.h"

namespace {

int take_output(pack_options* o, const char* value, std::string*) {
  o->output = value;
  return 0;
}

int take_launcher(pack_options* o, const char* value, std::string*) {
  o->launcher = value;
  return 0;
}

// Bare --clean takes the default VALUE of a fresh pack_options and skips the check; a given value,
// which can only be inline since the value is optional, goes through check_clean_value.
int take_clean(pack_options* o, const char* value, std::string* err) {
  o->clean = true;
  o->clean_value = value ? value : pack_options().clean_value;
  return value ? check_clean_value(o->clean_value, err) : 0;
}

int take_cache_root(pack_options* o, const char* value, std::string* err) {
  o->cache_root = value;
  return check_cache_root_value(o->cache_root, err);
}

int take_icon(pack_options* o, const char* value, std::string*) {
  o->identity.icon_path = value;
  return 0;
}

// The given flag is set before parsing, so it stays set even when parse_version_number reports an
// error.
int take_file_version(pack_options* o, const char* value, std::string* err) {
  o->identity.file_version_given = true;
  return parse_version_number(value, &o->identity.file_version, err);
}

int take_product_version(pack_options* o, const char* value, std::string* err) {
  o->identity.product_version_given = true;
  return parse_version_number(value, &o->identity.product_version, err);
}

// Each --version-string adds one NAME=VALUE pair in command order; a pair that does not parse adds
// nothing.
int take_version_string(pack_options* o, const char* value, std::string* err) {
  std::pair<std::string, std::string> entry;
  if (parse_version_string(value, &entry, err) != 0) return -1;
  o->identity.strings.push_back(std::move(entry));
  return 0;
}

int take_manifest(pack_options* o, const char* value, std::string*) {
  o->identity.manifest_path = value;
  return 0;
}

int take_windowed(pack_options* o, const char*, std::string*) {
  o->identity.windowed = true;
  return 0;
}

int take_no_error_box(pack_options* o, const char*, std::string*) {
  o->no_error_box = true;
  return 0;
}

int take_archive(pack_options* o, const char*, std::string*) {
  o->archive_only = true;
  return 0;
}

int take_list(pack_options* o, const char* value, std::string*) {
  o->list = value;
  return 0;
}

int take_unpack_runtime(pack_options* o, const char* value, std::string*) {
  o->unpack_runtime = value;
  return 0;
}

int take_path(pack_options* o, const char* value, std::string*) {
  o->search.path_given = true;
  o->search.path = value;
  return 0;
}

int take_cpath(pack_options* o, const char* value, std::string*) {
  o->search.cpath_given = true;
  o->search.cpath = value;
  return 0;
}

// Repeated --module and --exclude-module accumulate; check_option_combination rejects a name given
// to both.
int take_module(pack_options* o, const char* value, std::string*) {
  o->search.modules.push_back(value);
  return 0;
}

int take_excluded_module(pack_options* o, const char* value, std::string*) {
  o->search.excluded.push_back(value);
  return 0;
}

// Starts an empty argument list for one recording run; parse_option_words fills it from the words
// after a following --.
int take_record(pack_options* o, const char*, std::string*) {
  o->records.emplace_back();
  return 0;
}

int take_lua(pack_options* o, const char* value, std::string*) {
  o->lua = value;
  return 0;
}

int take_build_native(pack_options* o, const char* value, std::string*) {
  o->build_native.push_back(value);
  return 0;
}

int take_compile(pack_options* o, const char*, std::string*) {
  o->compile = true;
  return 0;
}

// --strip also sets compile, so any test of compile is true for either option.
int take_strip(pack_options* o, const char*, std::string*) {
  o->strip = true;
  o->compile = true;
  return 0;
}

int take_exclude(pack_options* o, const char* value, std::string*) {
  o->excludes.push_back(value);
  return 0;
}

int take_strict(pack_options* o, const char*, std::string*) {
  o->strict = true;
  return 0;
}

int take_report(pack_options* o, const char* value, std::string*) {
  o->report = value;
  return 0;
}

// -q after -v, or -v after -q, is an error while repeating either is not; verbosity ends as -1, 0
// or 1.
int take_quiet(pack_options* o, const char*, std::string* err) {
  if (o->verbosity > 0) {
    *err = "-q and -v ask for less and for more: give one of them";
    return -1;
  }
  o->verbosity = -1;
  return 0;
}

int take_verbose(pack_options* o, const char*, std::string* err) {
  if (o->verbosity < 0) {
    *err = "-q and -v ask for less and for more: give one of them";
    return -1;
  }
  o->verbosity = 1;
  return 0;
}

int take_config(pack_options* o, const char* value, std::string*) {
  o->config = value;
  return 0;
}

int take_help(pack_options* o, const char*, std::string*) {
  o->help = true;
  return 0;
}

int take_version(pack_options* o, const char*, std::string*) {
  o->version = true;
  return 0;
}

int take_licenses(pack_options* o, const char*, std::string*) {
  o->licenses = true;
  return 0;
}

using enum option_value;
using enum option_group;

// Row order fixes the order of the usage text, and rows of one group must stay together because
// usage_text starts a heading at each change of group. Parsing tries rows in this order, but
// names_option matches only whole names, so the order does not change which row a word hits.
const option_row option_rows[] = {
    {"-o", "--output", "PATH", required, packing, "file to write (replaced only once complete)", take_output},
    {nullptr, "--launcher", "PATH", required, packing, "launcher to copy (default: qirl.exe beside qirpack)",
     take_launcher},
    {nullptr, "--clean", "VALUE", optional, packing,
     "fill the launcher's clean slot with QIR_CLEAN=VALUE (default 1, at most 5 characters): "
     "each run then uses a per-process directory and removes it afterwards",
     take_clean},
    {nullptr, "--cache-root", "TEMPLATE", nonempty, packing,
     "the folder each run makes its qir-<user> directory under, expanded at run time: {TEMP} (the "
     "default), {LOCALAPPDATA}, {PROGRAMDATA}, {EXE_DIR}, %NAME% for a variable",
     take_cache_root},
    {nullptr, "--icon", "FILE.ico", nonempty, packing, "the application's icon (replaces the launcher's)", take_icon},
    {nullptr, "--file-version", "A.B.C.D", nonempty, packing,
     "the version record's fixed file version and its string (default: the product "
     "version; parts 0 to 65535)",
     take_file_version},
    {nullptr, "--product-version", "A.B.C.D", nonempty, packing,
     "the version record's fixed product version and its string (default: the file "
     "version; parts 0 to 65535)",
     take_product_version},
    {nullptr, "--version-string", "NAME=VALUE", nonempty, packing,
     "a version string such as CompanyName, FileDescription, LegalCopyright, ProductName "
     "(repeatable, UTF-8)",
     take_version_string, true},
    {nullptr, "--manifest", "FILE", nonempty, packing,
     "the application manifest (default: the launcher's, kept as it is)", take_manifest},
    {nullptr, "--windowed", nullptr, none, packing, "a GUI program: no console window opens", take_windowed},
    {nullptr, "--no-error-box", nullptr, none, packing,
     "never show an uncaught Lua error in a message box, also where the program has no "
     "standard error stream (a windowed one started from a shortcut)",
     take_no_error_box},
    {nullptr, "--compile", nullptr, none, packing,
     "store the Lua files as bytecode of the host's Lua (refused when qirpack's compiler "
     "differs)",
     take_compile},
    {nullptr, "--strip", nullptr, none, packing,
     "--compile, and leave out debug information (line numbers, local names)", take_strip},
    {nullptr, "--archive", nullptr, none, packing, "write a .qir archive, run as: qirl.exe APP.qir ARGS", take_archive},
    {nullptr, "--exclude", "GLOB", nonempty, packing,
     "leave out of folder inputs the files and folders whose archive path matches GLOB "
     "('*.bak', 'tests', 'docs/**'; repeatable)",
     take_exclude, true},
    {nullptr, "--strict", nullptr, none, packing,
     "fail (status 1, nothing written) on every note that means the packed program may fail: "
     "a missing module, a Linux-only native, a computed require, a failed recording run, a Lua "
     "file that does not compile",
     take_strict},
    {nullptr, "--report", "FILE", nonempty, packing,
     "write what was packed and why as JSON: every entry with its origin and size, every note", take_report},
    {nullptr, "--config", "FILE", nonempty, packing,
     "the project file to read instead of qirpack.lua in the current folder", take_config},
    {nullptr, "--list", "FILE", required, packing,
     "show what a packed file carries: its launcher's version, cache name, clean slot, "
     "cache root, signature, version record and archive entries",
     take_list},
    {nullptr, "--unpack-runtime", "FILE", nonempty, packing,
     "write what a cold start of FILE writes, as an installed runtime, into "
     "DIR\\cache-NAME (-o DIR; default: qir-runtime beside FILE); packs nothing",
     take_unpack_runtime},
    {nullptr, "--path", "TEMPLATES", required, modules,
     "Lua path templates (default: LUA_PATH_5_4, LUA_PATH, or the interpreter's own; ';;' "
     "stands for the latter)",
     take_path},
    {nullptr, "--cpath", "TEMPLATES", required, modules,
     "native module templates (LUA_CPATH_5_4, LUA_CPATH, ...); only Windows x64 DLLs are "
     "packed",
     take_cpath},
    {nullptr, "--module", "NAME", nonempty, modules,
     "pack module NAME too, or with NAME 'a.b.*' every module under a.b (an error when "
     "none is found)",
     take_module, true},
    {nullptr, "--exclude-module", "NAME", nonempty, modules,
     "never look for module NAME, nor pack its file from a folder input; 'a.b.*' for every "
     "module under a.b (repeatable)",
     take_excluded_module, true},
    {nullptr, "--record", "ARGS", arguments, modules,
     "run main.lua once with ARGS under the Lua interpreter here and pack every module it "
     "loads (repeatable; ARGS end at the next --record)",
     take_record, true},
    {nullptr, "--lua", "PATH", nonempty, modules,
     "the interpreter of --record (default: lua5.4 on PATH; for qirpack.exe the lua.exe "
     "beside it, else lua.exe or lua5.4.exe on PATH)",
     take_lua},
    {nullptr, "--build-native", "SOURCE", nonempty, modules,
     "build a rock's C modules for Windows with the MinGW-w64 cross compiler and pack them with its Lua modules; "
     "SOURCE is a folder, .tar.gz, .zip or .src.rock holding a rockspec, or the rockspec (repeatable)",
     take_build_native, true},
    {"-q", "--quiet", nullptr, none, general, "print errors only", take_quiet},
    {"-v", "--verbose", nullptr, none, general, "say also why each module was packed and what folder inputs left out",
     take_verbose},
    {"-h", "--help", nullptr, none, general, "show the usage text", take_help},
    {nullptr, "--version", nullptr, none, general,
     "show the versions of qirpack, of the launcher it would use (--launcher, or the "
     "default one) and of the Lua that launcher's host carries",
     take_version},
    {nullptr, "--licenses", nullptr, none, general,
     "show the licences and copyright notices of QIR and of the third-party components "
     "that a packed executable and the installed tool carry, to ship beside a packed "
     "program",
     take_licenses},
};

// The option arg names, as its short name or its long one alone, or as its long one
// with "=VALUE" (*inline_value then points at VALUE, else it is nullptr).
bool names_option(const option_row& row, const char* arg, const char** inline_value) {
  *inline_value = nullptr;
  // A short name matches only whole, so "-ofile" is unknown rather than -o with a value.
  if (row.short_name && std::strcmp(arg, row.short_name) == 0) return true;
  size_t n = std::strlen(row.name);
  // After the common prefix only the end of the word or '=' may follow: "--version-string" fails
  // against "--version" because the next character is '-', so rows whose names share a prefix
  // never shadow each other.
  if (std::strncmp(arg, row.name, n) != 0) return false;
  if (arg[n] == '\0') return true;
  if (arg[n] != '=') return false;
  *inline_value = arg + n + 1;
  return true;
}

// Takes the option at argv[*i] and, as its kind asks, its value: the inline one, or the
// next argument. 0, or -1 with a message.
int take_option(const option_row& row, const char* inline_value, int argc, const char* const* argv, int* i,
                pack_options* options, std::string* err) {
  const char* value = inline_value;
  switch (row.value) {
    case option_value::none:
      if (value) {
        *err = std::string("option ") + row.name + " takes no value";
        return -1;
      }
      break;
    // An optional value is taken only inline: in "--clean 3" the 3 is read as an input.
    case option_value::optional:
      break;
    case option_value::arguments:
      if (value) {
        *err = std::string("option ") + row.name + " takes its arguments after --";
        return -1;
      }
      break;
    // Without an inline value the next word is taken whatever it begins with, so "-o --strict"
    // takes --strict as the output path; nonempty also refuses "", so "--icon=" fails while
    // "--output=" is accepted.
    case option_value::required:
    case option_value::nonempty:
      if (!value) {
        if (*i + 1 >= argc) {
          *err = std::string("option ") + argv[*i] + " needs a value";
          return -1;
        }
        value = argv[++*i];
      }
      if (row.value == option_value::nonempty && value[0] == '\0') {
        *err = std::string("option ") + row.name + " needs a value";
        return -1;
      }
      break;
  }
  // value is null for the none and arguments kinds and for a bare optional one.
  return row.apply(options, value, err);
}

// True when any option shaping the executable's identity is given; an archive and --unpack-runtime
// refuse them.
bool identity_given(const identity_options& id) {
  return !id.icon_path.empty() || !id.manifest_path.empty() || id.windowed || id.file_version_given ||
         id.product_version_given || !id.strings.empty();
}

// True when an option or input of packing is given.
bool packing_given(const pack_options& o) {
  // Leaves out launcher, which --version accepts, and list and unpack_runtime, which
  // check_option_combination tests on their own; strip sets compile, so compile covers it.
  return !o.output.empty() || !o.inputs.empty() || o.archive_only || o.clean || !o.cache_root.empty() ||
         identity_given(o.identity) || !o.records.empty() || o.compile || o.no_error_box || !o.build_native.empty() ||
         !o.excludes.empty() || o.strict || !o.report.empty() || !o.config.empty();
}

// Folds only the ASCII capitals of text, so tail must be lower case: "APP.QIR" ends with ".qir",
// while a tail ".QIR" would match nothing.
bool ends_with_folded(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); i++) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// The edit distance of two short texts: insertions, deletions, changes of one letter and
// swaps of two neighbours ("outptu" is one swap from "output").
size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b, so the first
  // row and column count pure insertions or deletions.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++)
    for (size_t j = 1; j <= b.size(); j++) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours costs one: for "outptu" and "output" the last two letters cross, and
      // the cell is d[4][4], which is 0, plus 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

// The rules between options, once all are read. 0, or -1 with a message.
int check_option_combination(const pack_options& o, std::string* err) {
  // --help wins over every other option, whether the rest go together or not.
  if (o.help) return 0;
  if (o.version || o.licenses) {
    // The --version message is chosen whenever version is set, so --version with --licenses
    // reports the --version rule.
    if (packing_given(o) || !o.list.empty() || (o.licenses && !o.launcher.empty()) || (o.version && o.licenses)) {
      *err = o.version ? "--version reads a launcher and packs nothing: give it alone or with --launcher"
                       : "--licenses packs nothing: give it alone";
      return -1;
    }
    return 0;
  }
  if (!o.list.empty()) {
    if (packing_given(o) || !o.launcher.empty() || !o.unpack_runtime.empty()) {
      *err = "--list reads a file and packs nothing: give it alone";
      return -1;
    }
    return 0;
  }
  // --unpack-runtime accepts -o as its DIR and --launcher, so the forbidden fields are listed here
  // instead of using packing_given, which counts output.
  if (!o.unpack_runtime.empty()) {
    if (!o.inputs.empty() || o.archive_only || o.clean || !o.cache_root.empty() || identity_given(o.identity) ||
        !o.records.empty() || o.compile || o.strip || o.no_error_box || !o.build_native.empty()) {
      *err = "--unpack-runtime writes a packed file's runtime and packs nothing: give it with -o DIR and "
             "--launcher only";
      return -1;
    }
    return 0;
  }
  // Reached only for an actual pack, since each command that packs nothing has returned above.
  if (o.output.empty()) {
    *err = "no output file given (-o PATH, or output in the project file qirpack.lua)";
    return -1;
  }
  if (o.inputs.empty()) {
    *err = "no files or directories to pack (give them as arguments, or as inputs in qirpack.lua)";
    return -1;
  }
  // Names are compared exactly: --module 'a.*' with --exclude-module a.b is not seen as a clash
  // here.
  for (const std::string& name : o.search.modules)
    for (const std::string& left_out : o.search.excluded)
      if (name == left_out) {
        *err = "module " + name + " is given both with --module and with --exclude-module";
        return -1;
      }
  if (o.archive_only && (o.clean || !o.launcher.empty())) {
    *err = "--archive writes no launcher: --clean and --launcher do not apply";
    return -1;
  }
  if (o.archive_only && !o.cache_root.empty()) {
    *err = "--archive writes no launcher: --cache-root does not apply (qirl.exe's own record, or the "
           "machine policy, decides for an archive)";
    return -1;
  }
  if (o.archive_only && identity_given(o.identity)) {
    *err = "--archive writes no executable: --icon, --manifest, the version options and "
           "--windowed do not apply";
    return -1;
  }
  // qirl.exe runs an archive given by a name that ends in .qir, and no other.
  if (o.archive_only && !ends_with_folded(o.output, ".qir")) {
    *err = "--archive writes a .qir archive, which qirl.exe runs only by a name that ends in .qir: name "
           "the output APP.qir, or leave out --archive for an executable";
    return -1;
  }
  return 0;
}

namespace {

// The usage text's width, and the column where the options' summaries start.
constexpr size_t usage_width = 80;
// Labels up to 20 columns end at least two spaces before this column; longer ones stand on a line
// of their own.
constexpr size_t summary_column = 22;

// The units of text that a line may break between: words, and in a command line's form
// each bracketed part as a whole ("[--launcher QIRL.exe]").
std::vector<std::string_view> break_units(std::string_view text, bool keep_brackets) {
  // Only a single space separates units, and a run of spaces yields no empty unit because a unit
  // is kept only when i > start. With keep_brackets, "[--launcher QIRL.exe] INPUT..." gives the
  // two units "[--launcher QIRL.exe]" and "INPUT...".
  std::vector<std::string_view> units;
  size_t start = 0;
  int depth = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && keep_brackets) depth += text[i] == '[' ? 1 : text[i] == ']' ? -1 : 0;
    if (i == text.size() || (text[i] == ' ' && depth == 0)) {
      if (i > start) units.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return units;
}

// Appends text at column *at, wrapping to lines indented to column indent.
void append_wrapped(std::string* out, std::string_view text, size_t* at, size_t indent, bool keep_brackets = false) {
  // A unit moves to a new line when it and its leading space would reach column 80, so lines end
  // by column 79; the first unit on a line is written whole even when longer than the width.
  // Example: at column 70 a nine-letter unit needs 70+1+9=80 and wraps. The text always ends with
  // a newline.
  for (std::string_view unit : break_units(text, keep_brackets)) {
    if (*at > indent && *at + 1 + unit.size() >= usage_width) {
      *out += '\n';
      out->append(indent, ' ');
      *at = indent;
    } else if (*at > indent) {
      *out += ' ';
      ++*at;
    }
    *out += unit;
    *at += unit.size();
  }
  *out += '\n';
}

void append_paragraph(std::string* out, std::string_view text) {
  size_t at = 0;
  append_wrapped(out, text, &at, 0);
}

// Each form follows "qirpack " on its own usage line; a bracketed part wraps as one unit.
const char* const usage_forms[] = {
    "-o APP.exe [--clean[=VALUE]] [--cache-root TEMPLATE] [--launcher QIRL.exe] [IDENTITY...] [SEARCH...] INPUT...",
    "--archive -o APP.qir [SEARCH...] INPUT...",
    "--list APP.exe|APP.qir",
    "--unpack-runtime APP.exe|APP.qir [-o DIR] [--launcher QIRL.exe]",
    "--version [--launcher QIRL.exe]",
    "--licenses",
};

const char* const end_of_options = "the arguments after it are inputs, even when they begin with -";

// Shared through usage_texts, so the usage text and the manual page are written from the same
// words.
const usage_prose prose = {
    usage_forms,
    "pack a Lua application into one Windows executable",
    "Packs an application into a single executable: a copy of the launcher, a zip "
    "archive of the given files and the modules they require, and a trailer naming "
    "the launcher's cache directory. An INPUT is a directory (its files, named "
    "relative to it) or a file (under its base name), or SOURCE=ARCHIVE/PATH to put "
    "it under that path. The archive's root must hold main.lua.",
    "A link is packed as what it names, under its own name. Without arguments, or with "
    "options only, qirpack packs as the project file qirpack.lua in the current folder says "
    "(a Lua table of the long option names, '-' written '_'; the command line goes over it).",
    "0 on success, 1 when packing fails, 2 for a usage error.",
    end_of_options,
};

}  // namespace

const usage_prose& usage_texts() { return prose; }

const char* group_title(option_group group) {
  switch (group) {
    case option_group::packing:
      return "Packing";
    case option_group::modules:
      return "Modules";
    case option_group::general:
      return "General";
  }
  return "";
}

const char* group_note(option_group group) {
  if (group == option_group::modules)
    return "Every require in the packed Lua files (literal, behind pcall, or a computed name "
           "with a literal prefix, which packs the package) is looked up as lua5.4 looks it up, "
           "then in qirpack's shipped Windows modules, and what is found is packed too; a name "
           "not found is a note.";
  return "";
}

std::span<const option_row> option_table() { return option_rows; }

// Passing short_name true needs a row that has one. Forms: "--clean[=VALUE]" for an optional
// value, "--record [-- ARGS]" for arguments, "--output PATH" otherwise, and the name alone for a
// row without an argument.
std::string option_form(const option_row& row, bool short_name) {
  std::string form = short_name ? row.short_name : row.name;
  if (!row.argument) return form;
  if (row.value == option_value::optional) return form + "[=" + row.argument + "]";
  if (row.value == option_value::arguments) return form + " [-- " + row.argument + "]";
  return form + " " + row.argument;
}

std::string usage_text() {
  std::string out;
  for (const char* form : prose.forms) {
    // Both prefixes are 15 columns wide, so a wrapped form continues under the first letter of the
    // form.
    std::string_view start = out.empty() ? "usage: qirpack " : "       qirpack ";
    out += start;
    size_t at = start.size();
    append_wrapped(&out, form, &at, at, true);
  }
  out += '\n';
  append_paragraph(&out, prose.description);
  const option_row* previous = nullptr;
  for (const option_row& row : option_rows) {
    // A heading, with the group's note when it has one, is written whenever the group differs from
    // the previous row's.
    if (!previous || previous->group != row.group) {
      out += '\n';
      std::string heading = std::string(group_title(row.group)) + ":";
      if (*group_note(row.group)) heading += std::string(" ") + group_note(row.group);
      append_paragraph(&out, heading);
    }
    previous = &row;
    std::string label = "  ";
    if (row.short_name) label += std::string(row.short_name) + ", ";
    label += option_form(row, false);
    out += label;
    size_t at = label.size();
    // A label that leaves no gap before the summaries' column stands on a line of its own.
    if (at + 2 > summary_column) {
      out += '\n';
      at = 0;
    }
    // Example: "  -o, --output PATH" is 19 columns and gets 3 spaces; "  --cache-root TEMPLATE" is
    // 23, so its summary starts on the next line at column 22.
    out.append(summary_column - at, ' ');
    at = summary_column;
    append_wrapped(&out, row.summary, &at, summary_column);
  }
  // -- is not a table row, so it is written here in the same layout, after every group.
  std::string end_label = "  --";
  out += end_label;
  out.append(summary_column - end_label.size(), ' ');
  size_t at = summary_column;
  append_wrapped(&out, prose.end_of_options, &at, summary_column);
  out += '\n';
  // The remarks and the exit status close the text as one wrapped paragraph.
  append_paragraph(&out, std::string(prose.remarks) + " Exit status: " + prose.exit_status);
  return out;
}

// True for the commands that pack nothing.
bool is_other_command(const pack_options& o) {
  return o.help || o.version || o.licenses || !o.list.empty() || !o.unpack_runtime.empty();
}

// A typed text of three or more characters that begins a name returns the first such name at once,
// so "--str" gives --strip, which comes before --strict. Otherwise the nearest name wins if its
// distance is below 3 and under a third of its length, earlier names winning ties; none near
// enough gives empty. Example: "--outptu" is 1 from "--output", and 1*3 < 8.
std::string closest_name(std::string_view typed, const std::vector<std::string>& names) {
  std::string best;
  size_t best_distance = 3;
  for (const std::string& name : names) {
    if (typed.size() >= 3 && name.starts_with(typed)) return name;
    size_t d = edit_distance(typed, name);
    if (d < best_distance && d * 3 < name.size()) {
      best_distance = d;
      best = name;
    }
  }
  return best;
}

int parse_option_words(int n, const char* const* words, pack_options* options, std::string* err) {
  bool more_options = true;
  for (int i = 0; i < n; ++i) {
    const char* arg = words[i];
    // A word not beginning with '-', the word "-" alone, and every word after "--" are inputs.
    if (!more_options || arg[0] != '-' || arg[1] == 0) {
      options->inputs.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      more_options = false;
      continue;
    }
    const option_row* row = nullptr;
    const char* inline_value = nullptr;
    for (const option_row& candidate : option_rows)
      if (names_option(candidate, arg, &inline_value)) {
        row = &candidate;
        break;
      }
    if (!row) {
      *err = std::string("unknown option ") + arg;
      std::string typed(arg);
      // An inline value is cut off before suggesting, so "--outptu=x" is compared as "--outptu";
      // only long names are offered.
      typed = typed.substr(0, typed.find('='));
      std::vector<std::string> names;
      for (const option_row& r : option_rows) names.push_back(r.name);
      std::string near = closest_name(typed, names);
      if (!near.empty()) *err += "; did you mean " + near + "?";
      return -1;
    }
    // take_option may advance i past the word it took as the value.
    if (take_option(*row, inline_value, n, words, &i, options, err) != 0) return -1;
    // Once --help is taken the remaining words are not read, so a later unknown option is no
    // error.
    if (options->help) return 0;
    // A recording run's arguments: all after a "--" that follows, up to the next
    // option of the same name.
    if (row->value == option_value::arguments && i + 1 < n && std::strcmp(words[i + 1], "--") == 0) {
      // Example: "--record -- a b --record -- c" gives the runs [a, b] and [c]; the i-- leaves the
      // next --record for the loop's ++i. A --record with no "--" right after it keeps an empty
      // list.
      for (i += 2; i < n && std::strcmp(words[i], row->name) != 0; i++) options->records.back().push_back(words[i]);
      i--;
    }
  }
  return 0;
}

int parse_options(int argc, const char* const* argv, pack_options* options, std::string* err) {
  *options = pack_options();
  // argv[0] is skipped, and options is reset first so nothing from an earlier parse remains.
  if (parse_option_words(argc - 1, argv + 1, options, err) != 0) return -1;
  return check_option_combination(*options, err);
}
