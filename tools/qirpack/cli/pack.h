// Writing a packed executable or a .qir archive from parsed options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sha1/sha1.h"
#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/cli/note_kinds.h"
#include "tools/qirpack/cli/options.h"

// One entry as it went into the archive, for --report and -v.
struct packed_entry {
  std::string name;
  std::string origin;   // "folder", "file", "require", ..., "dependency", "made"
  std::string by;       // the input argument, "main.lua:3", the importing DLL, ...
  std::string comment;  // the zip comment: "shipped", "recorded,cpath", ...
  std::string source;   // the file it was read from; empty when qirpack made it
  uint64_t size = 0;
  uint64_t stored_size = 0;
  const char* method = "";  // "deflate" or "stored"
};

struct pack_summary {
  size_t files = 0;
  size_t native_modules = 0;  // .dll entries that are not declared dependencies
  char cache_name[sha1_hex_size + 1] = {};
  std::vector<classified_note> notes;  // remarks for the user, such as a module not found
  std::string modules_found;           // "N modules found (...)" for the summary line
  std::vector<std::string> details;    // the summary's further lines (module_search.h)
  std::vector<left_out_item> left_out;
  std::vector<packed_entry> entries;  // once written
  bool strict_failure = false;        // --strict refused the pack for its notes
};

enum class pack_result {
  packed,
  failed,       // status 1: a message in *err, nothing written
  usage_error,  // status 2: the command cannot be done as given (an output that is an input)
};

// Refuses an output that would destroy or swallow an input: one that is an input file,
// lies inside an input folder (unless an --exclude leaves it out), or is no regular file
// (a directory, a device such as /dev/full, a pipe). 0, or -1 with a message.
int check_output_place(const pack_options& options, std::string* err);

// Writes options.output. On failure nothing is left under the output name that was
// not there before, and no temporary file. *err holds the message of a failure; the
// summary holds what was found so far (the notes of a pack --strict refused).
pack_result pack(const pack_options& options, pack_summary* summary, std::string* err);

// The summary's words for left-out items: "1 version-control folder (.git), 2 editor
// files, 3 by --exclude"; empty when nothing was left out.
std::string describe_left_out(const std::vector<left_out_item>& items);
