// Writing the payload's files into the private directory, through the private-file
// writer, and waiting until what was written can be started and loaded.
#pragma once

#include "payload/payload.h"

enum extract_result {
  extract_failed = 0,   // not written; errno holds the error of the call that failed
  extract_written = 1,  // written in this run
  extract_present = 2,  // already there with the record's size, left untouched
};

// The path of a payload file: dir, "/", name (newly allocated), or nullptr without memory.
char* payload_file_path(const char* dir, const char* name);

// Writes record's bytes as dir/name. *out_path receives the composed path before any
// file operation. The file is written under a name of its own and moved into place
// complete, so that a file under its final name is never partial; when stamp_from is
// not null the new file is stamped with its subsystem (stamp_subsystem.h) before the move.
extract_result extract_file(const payload_record* record, const char* name, const char* dir, char** out_path,
                            const char* stamp_from);

// Writes record's bytes as dir/name anew, over the file that stands there whatever its
// size (for one found damaged); otherwise as extract_file. extract_written, or
// extract_failed with errno.
extract_result rewrite_file(const payload_record* record, const char* name, const char* dir, char** out_path,
                            const char* stamp_from);

// Waits, within the retry budget, until every file that extract_file or rewrite_file
// wrote (or found just written by another launcher) since the last call can be opened as the interpreter's
// start and its libraries' loads open them: on-access scanners hold new files for a
// while. nullptr when they all can (at once when nothing was written); else the
// composed path of the first that cannot, with errno set and *interpreter telling
// whether it is the interpreter.
const char* settle_written_files(bool* interpreter);
