// Whether a file may replace the running program: everything an update checks before it
// changes anything, but the signature's verification by the system (update_trust.h).
// Portable: it reads through a byte_source and the archive reader.
#pragma once

#include <cstddef>

#include "formats/trailer_lookup.h"

enum class program_kind {
  packed_executable,  // the launcher's own file, with the archive appended
  qir_archive,        // a ".qir" archive run through qirl.exe: no image of its own
};

// Checks the candidate file at path, whose bytes source reads (the caller holds the
// file so that nobody changes it meanwhile), as a new version of a program of kind:
//   - for a packed executable an x64 program's PE image, for a .qir archive none;
//   - the archive trailer, at the end or in front of a signature;
//   - an archive that the host can open, each of whose entries passes its CRC check;
//   - main.lua at the archive's root.
// 0 with *is_signed telling whether it carries a signature (a certificate table that
// ends the file), or -1 with a message in error that names path.
int check_candidate(const char* path, const byte_source& source, program_kind kind, bool* is_signed, char* error,
                    size_t error_size);

// Whether the file that source reads carries a signature.
bool carries_signature(const byte_source& source);
