// What the launcher tells the host through the environment: the file that carries the
// application archive, the program's arguments and the private directory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Looks a variable up; nullptr when it is not set.
using env_lookup = const char* (*)(const char* name);

struct launch_info {
  std::string archive_file;       // the packed file, or the ".qir" archive
  bool whole_file;                // a ".qir" archive: the zip begins at offset 0
  std::vector<std::string> argv;  // QIR_ARGV_0 up to QIR_ARGV_<QIR_ARGC - 1>, exactly
  int script_index;               // the argv element that becomes the script's arg[0]
  std::string temp;               // QIR_TEMP, the private directory
  bool has_temp;                  // QIR_TEMP is set
  bool may_heal;                  // QIR_HEAL is "1": a damaged file of the host's own in it may be written anew
  bool installed;                 // QIR_INSTALLED is "1": it is an installed runtime, read-only
};

// Reads QIR_PROGNAME, QIR_ARGC, QIR_ARGV_<i>, QIR_TEMP, QIR_HEAL and QIR_INSTALLED. For a ".qir" run the archive
// file is QIR_ARGV_1 and the script's arg[0]; otherwise it is QIR_PROGNAME and arg[0] is
// QIR_ARGV_0. 0, or -1 with a message when a variable is missing or malformed.
int read_launch_info(env_lookup get, launch_info* out, char* error, size_t error_size);
