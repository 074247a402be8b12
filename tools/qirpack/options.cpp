/*
 * Parses qirpack's command line into pack_options and supplies its usage text. parse_options
 * resets the options and makes one pass over the arguments, setting flags directly and using
 * take_value for options that take a value. Combinations and required values are checked only
 * after the loop, so the order of the arguments does not matter for them.
 */
#include "tools/qirpack/options.h"

#include <cstring>

#include "tools/qirpack/launcher_image.h"

namespace {

// Matches "--name VALUE" and "--name=VALUE" (and "-o VALUE" for the short form).
// 1 when arg is this option, with *value set; 0 when it is not; -1 when the value is
// missing.
int take_value(const char* name, int argc, const char* const* argv, int* i, std::string* value) {
  const char* arg = argv[*i];
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return 0;
  // '=' is accepted only for long names: "-o=x" fails here and at the next check, so it ends up as
  // an unknown option.
  if (arg[n] == '=' && name[1] == '-') {
    *value = arg + n + 1;
    return 1;
  }
  // A longer argument such as "--outputx" is a different option.
  if (arg[n] != 0) return 0;
  // The value is the next argument; advancing *i makes the caller's loop skip it.
  if (*i + 1 >= argc) return -1;
  *value = argv[++*i];
  return 1;
}

}  // namespace

const char* usage_text() {
  return "usage: qirpack -o APP.exe [--clean[=VALUE]] [--launcher QIRL.exe] DIR_OR_FILE...\n"
         "       qirpack --archive -o APP.qir DIR_OR_FILE...\n"
         "\n"
         "Packs an application into a single executable: a copy of the launcher, a zip\n"
         "archive of the given files and a trailer naming the launcher's cache directory.\n"
         "A directory contributes its files recursively, named relative to it; a file is\n"
         "stored under its base name. The archive's root should hold main.lua.\n"
         "\n"
         "  -o, --output PATH   file to write (replaced only once complete)\n"
         "  --launcher PATH     launcher to copy (default: qirl.exe beside qirpack)\n"
         "  --clean[=VALUE]     fill the launcher's clean slot with QIR_CLEAN=VALUE\n"
         "                      (default 1, at most 5 characters): each run then uses a\n"
         "                      per-process directory and removes it afterwards\n"
         "  --archive           write a .qir archive instead, run as: qirl.exe APP.qir ARGS\n"
         "  -h, --help          show this text\n"
         "\n"
         "Symbolic links are refused, not followed. Exit status: 0 on success, 1 when\n"
         "packing fails, 2 for a usage error.\n";
}

int parse_options(int argc, const char* const* argv, pack_options* options, std::string* err) {
  *options = pack_options();
  bool more_options = true;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A lone "-" and every argument after "--" are inputs.
    if (!more_options || arg[0] != '-' || arg[1] == 0) {
      options->inputs.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      more_options = false;
      continue;
    }
    if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
      options->help = true;
      // Help returns at once, before the checks for an output file and inputs.
      return 0;
    }
    if (std::strcmp(arg, "--archive") == 0) {
      options->archive_only = true;
      continue;
    }
    if (std::strcmp(arg, "--clean") == 0) {
      options->clean = true;
      // A bare --clean restores the default value even after an earlier --clean=VALUE, so the last
      // one given wins.
      options->clean_value = pack_options().clean_value;
      continue;
    }
    if (std::strncmp(arg, "--clean=", 8) == 0) {
      options->clean = true;
      options->clean_value = arg + 8;
      if (check_clean_value(options->clean_value, err) != 0) return -1;
      continue;
    }
    std::string value;
    int taken = take_value("-o", argc, argv, &i, &value);
    // Each later take_value runs only while taken is 0, so a -1, such as "--output" given as the
    // last argument, falls through to the "needs a value" error.
    if (taken == 0) taken = take_value("--output", argc, argv, &i, &value);
    if (taken == 1) {
      options->output = value;
      continue;
    }
    if (taken == 0) taken = take_value("--launcher", argc, argv, &i, &value);
    if (taken == 1) {
      options->launcher = value;
      continue;
    }
    if (taken < 0) {
      *err = std::string("option ") + arg + " needs a value";
      return -1;
    }
    *err = std::string("unknown option ") + arg;
    return -1;
  }
  if (options->output.empty()) {
    *err = "no output file given (-o PATH)";
    return -1;
  }
  if (options->inputs.empty()) {
    *err = "no files or directories to pack";
    return -1;
  }
  // Checked after the loop, so "--clean --archive" is refused as well as "--archive --clean".
  if (options->archive_only && (options->clean || !options->launcher.empty())) {
    *err = "--archive writes no launcher: --clean and --launcher do not apply";
    return -1;
  }
  return 0;
}
