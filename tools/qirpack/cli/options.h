// The command line of qirpack.
#pragma once

#include <string>
#include <vector>

#include "tools/qirpack/image/identity.h"
#include "tools/qirpack/modules/module_search.h"

struct pack_options {
  std::string output;
  std::string launcher;        // empty: qirl.exe beside qirpack
  bool archive_only = false;   // --archive: a .qir file, no launcher
  bool clean = false;          // --clean: fill the launcher's clean slot
  std::string clean_value = "1";
  identity_options identity;  // --icon, --manifest, versions, --windowed
  module_search_options search;  // --path, --cpath, --module, --exclude-module
  bool help = false;
  std::string list;            // --list FILE: describe a packed file, pack nothing
  std::vector<std::string> inputs;
};

// Parses argv[1..argc-1]. 0, or -1 with a message for a usage error. With --help the
// other rules are not checked.
int parse_options(int argc, const char* const* argv, pack_options* options, std::string* err);

// The text printed for --help.
const char* usage_text();
