#include "tools/qirpack/cli/options.h"

#include <cstring>
#include <string_view>

#include "tools/qirpack/image/launcher_image.h"

namespace {

// Matches "--name VALUE" and "--name=VALUE" (and "-o VALUE" for the short form).
// 1 when arg is this option, with *value set; 0 when it is not; -1 when the value is
// missing.
int take_value(const char* name, int argc, const char* const* argv, int* i, std::string* value) {
  const char* arg = argv[*i];
  size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0) return 0;
  if (arg[n] == '=' && name[1] == '-') {
    *value = arg + n + 1;
    return 1;
  }
  if (arg[n] != 0) return 0;
  if (*i + 1 >= argc) return -1;
  *value = argv[++*i];
  return 1;
}

// The options that set the executable's identity. 1 when arg is one of them (taken), 0
// when it is not, -1 with a message for a bad value.
int take_identity_option(int argc, const char* const* argv, int* i, identity_options* id,
                         bool* given, std::string* err) {
  const char* arg = argv[*i];
  if (std::strcmp(arg, "--windowed") == 0) {
    id->windowed = *given = true;
    return 1;
  }
  if (std::strncmp(arg, "--windowed=", 11) == 0) {
    *err = "option --windowed takes no value";
    return -1;
  }
  std::string value;
  for (const char* name : {"--icon", "--manifest", "--file-version", "--product-version",
                           "--version-string"}) {
    int taken = take_value(name, argc, argv, i, &value);
    if (taken == 0) continue;
    if (taken < 0 || value.empty()) {
      *err = std::string("option ") + name + " needs a value";
      return -1;
    }
    *given = true;
    std::string_view n(name);
    if (n == "--icon") {
      id->icon_path = value;
    } else if (n == "--manifest") {
      id->manifest_path = value;
    } else if (n == "--file-version") {
      id->file_version_given = true;
      if (parse_version_number(value, &id->file_version, err) != 0) return -1;
    } else if (n == "--product-version") {
      id->product_version_given = true;
      if (parse_version_number(value, &id->product_version, err) != 0) return -1;
    } else {
      std::pair<std::string, std::string> entry;
      if (parse_version_string(value, &entry, err) != 0) return -1;
      id->strings.push_back(std::move(entry));
    }
    return 1;
  }
  return 0;
}

// The options of the module search. 1 when arg is one of them, 0 when it is not, -1
// with a message for a missing or bad value.
int take_search_option(int argc, const char* const* argv, int* i, module_search_options* search,
                       std::string* err) {
  std::string value;
  for (const char* name : {"--path", "--cpath", "--module", "--exclude-module"}) {
    int taken = take_value(name, argc, argv, i, &value);
    if (taken == 0) continue;
    std::string_view n(name);
    if (taken < 0 || (value.empty() && (n == "--module" || n == "--exclude-module"))) {
      *err = std::string("option ") + name + " needs a value";
      return -1;
    }
    if (n == "--path") {
      search->path_given = true;
      search->path = value;
    } else if (n == "--cpath") {
      search->cpath_given = true;
      search->cpath = value;
    } else if (n == "--module") {
      search->modules.push_back(value);
    } else {
      search->excluded.push_back(value);
    }
    return 1;
  }
  return 0;
}

}  // namespace

const char* usage_text() {
  return "usage: qirpack -o APP.exe [--clean[=VALUE]] [--launcher QIRL.exe] [IDENTITY...]\n"
         "               [SEARCH...] INPUT...\n"
         "       qirpack --archive -o APP.qir [SEARCH...] INPUT...\n"
         "       qirpack --list APP.exe|APP.qir\n"
         "\n"
         "Packs an application into a single executable: a copy of the launcher, a zip\n"
         "archive of the given files and the modules they require, and a trailer naming\n"
         "the launcher's cache directory. An INPUT is a directory (its files, named\n"
         "relative to it) or a file (under its base name), or SOURCE=ARCHIVE/PATH to put\n"
         "it under that path. The archive's root should hold main.lua.\n"
         "\n"
         "  -o, --output PATH   file to write (replaced only once complete)\n"
         "  --launcher PATH     launcher to copy (default: qirl.exe beside qirpack)\n"
         "  --clean[=VALUE]     fill the launcher's clean slot with QIR_CLEAN=VALUE\n"
         "                      (default 1, at most 5 characters): each run then uses a\n"
         "                      per-process directory and removes it afterwards\n"
         "  --icon FILE.ico     the application's icon (replaces the launcher's)\n"
         "  --file-version A.B.C.D, --product-version A.B.C.D\n"
         "                      the version record's fixed versions and their strings\n"
         "                      (each defaults to the other; parts 0 to 65535)\n"
         "  --version-string NAME=VALUE\n"
         "                      a version string such as CompanyName, FileDescription,\n"
         "                      LegalCopyright, ProductName (repeatable, UTF-8)\n"
         "  --manifest FILE     the application manifest (default: the launcher's, kept\n"
         "                      as it is)\n"
         "  --windowed          a GUI program: no console window opens\n"
         "  --archive           write a .qir archive instead, run as: qirl.exe APP.qir ARGS\n"
         "  --list FILE         show what a packed file carries: cache name, clean slot,\n"
         "                      signature, version record and archive entries\n"
         "\n"
         "Modules: every literal require in the packed Lua files is looked up as lua5.4\n"
         "looks it up, and what is found is packed too; a name not found is a note.\n"
         "  --path TEMPLATES    Lua path templates (default: LUA_PATH_5_4, LUA_PATH, or\n"
         "                      the interpreter's own; ';;' stands for the latter)\n"
         "  --cpath TEMPLATES   native module templates (LUA_CPATH_5_4, LUA_CPATH, ...);\n"
         "                      only Windows x64 DLLs are packed\n"
         "  --module NAME       pack module NAME too (an error when it is not found)\n"
         "  --exclude-module NAME\n"
         "                      never look for module NAME\n"
         "  -h, --help          show this text\n"
         "\n"
         "A link is packed as what it names, under its own name. Exit status: 0 on\n"
         "success, 1 when packing fails, 2 for a usage error.\n";
}

int parse_options(int argc, const char* const* argv, pack_options* options, std::string* err) {
  *options = pack_options();
  bool more_options = true;
  bool identity_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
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
      return 0;
    }
    if (std::strcmp(arg, "--archive") == 0) {
      options->archive_only = true;
      continue;
    }
    if (std::strcmp(arg, "--clean") == 0) {
      options->clean = true;
      options->clean_value = pack_options().clean_value;
      continue;
    }
    if (std::strncmp(arg, "--clean=", 8) == 0) {
      options->clean = true;
      options->clean_value = arg + 8;
      if (check_clean_value(options->clean_value, err) != 0) return -1;
      continue;
    }
    int identity = take_identity_option(argc, argv, &i, &options->identity, &identity_given, err);
    if (identity < 0) return -1;
    if (identity > 0) continue;
    std::string value;
    int taken = take_value("-o", argc, argv, &i, &value);
    if (taken == 0) taken = take_value("--output", argc, argv, &i, &value);
    if (taken == 1) {
      options->output = value;
      continue;
    }
    if (taken == 0) taken = take_value("--list", argc, argv, &i, &value);
    if (taken == 1) {
      options->list = value;
      continue;
    }
    if (taken == 0) taken = take_value("--launcher", argc, argv, &i, &value);
    if (taken == 1) {
      options->launcher = value;
      continue;
    }
    if (taken == 0) {
      int search = take_search_option(argc, argv, &i, &options->search, err);
      if (search < 0) return -1;
      if (search > 0) continue;
    }
    if (taken < 0) {
      *err = std::string("option ") + arg + " needs a value";
      return -1;
    }
    *err = std::string("unknown option ") + arg;
    return -1;
  }
  if (!options->list.empty()) {
    if (!options->output.empty() || !options->inputs.empty() || options->archive_only ||
        options->clean || !options->launcher.empty() || identity_given) {
      *err = "--list reads a file and packs nothing: give it alone";
      return -1;
    }
    return 0;
  }
  if (options->output.empty()) {
    *err = "no output file given (-o PATH)";
    return -1;
  }
  if (options->inputs.empty()) {
    *err = "no files or directories to pack";
    return -1;
  }
  for (const std::string& name : options->search.modules)
    for (const std::string& left_out : options->search.excluded)
      if (name == left_out) {
        *err = "module " + name + " is given both with --module and with --exclude-module";
        return -1;
      }
  if (options->archive_only && (options->clean || !options->launcher.empty())) {
    *err = "--archive writes no launcher: --clean and --launcher do not apply";
    return -1;
  }
  if (options->archive_only && identity_given) {
    *err = "--archive writes no executable: --icon, --manifest, the version options and "
           "--windowed do not apply";
    return -1;
  }
  return 0;
}
