// Writing a packed file's installed runtime: what a cold start of it and its host
// write into the private directory, less the cache's own record, in a folder that an
// installer places beside the program.
#pragma once

#include <cstddef>
#include <string>

#include "tools/qirpack/cli/options.h"

struct unpack_summary {
  std::string dir;           // DIR\cache-NAME, as written
  size_t payload_files = 0;  // the interpreter and its libraries
  size_t native_files = 0;   // native modules and declared DLLs under modules
};

// Writes the runtime of options.unpack_runtime into options.output (default:
// qir-runtime beside the file), in cache-<its cache name>: the launcher's payload with
// the interpreter under the name a run of the file writes it (the file's own name, or
// qirl.exe for a .qir archive, whose launcher --launcher names) stamped with the
// launcher's subsystem, then the archive's native modules under modules\ by their
// archive paths and its declared DLLs under modules\ by their file names. Files that
// stand there are replaced. 0, or -1 with a message.
int unpack_runtime(const pack_options& options, unpack_summary* summary, std::string* err);
