// Writing a packed executable or a .qir archive from parsed options.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "sha1/sha1.h"
#include "tools/qirpack/cli/options.h"

struct pack_summary {
  size_t files = 0;
  size_t native_modules = 0;  // .dll entries that are not declared dependencies
  char cache_name[sha1_hex_size + 1] = {};
  std::vector<std::string> notes;    // remarks for the user, such as a changed manifest
  std::string modules_found;         // "N modules found (...)" for the summary line
  std::vector<std::string> details;  // the summary's further lines (module_search.h)
};

// Writes options.output. On failure nothing is left under the output name that was
// not there before. 0, or -1 with a message.
int pack(const pack_options& options, pack_summary* summary, std::string* err);
