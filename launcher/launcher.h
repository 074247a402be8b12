// The launch sequence's own operations: payload extraction, environment initialisation,
// subsystem stamping and the interpreter's tie to the launcher. Self-location is in
// self_location/, below this and the private directory.
#pragma once

#include "payload/payload.h"

enum extract_result {
  extract_failed = 0,   // not written; errno holds the error of the call that failed
  extract_written = 1,  // written in this run
  extract_present = 2,  // already there with the record's size, left untouched
};

// Writes record's bytes as dir/name. *out_path receives the composed path before any
// file operation. The file is written under a name of its own and moved into place
// complete, so that a file under its final name is never partial; when stamp_from is
// not null the new file is stamped with its subsystem before the move.
extract_result extract_file(const payload_record* record, const char* name, const char* dir,
                            char** out_path, const char* stamp_from);
// Waits, within the retry budget, until every file that extract_file wrote (or found
// just written by another launcher) in this run can be opened as the interpreter's
// start and its libraries' loads open them: on-access scanners hold new files for a
// while. nullptr when they all can (at once when nothing was written); else the
// composed path of the first that cannot, with errno set and *interpreter telling
// whether it is the interpreter.
const char* settle_written_files(bool* interpreter);

// Before the interpreter starts: leaves console events to the interpreter and ties the
// interpreter's life to the launcher's (a kill-on-close job, when one can be had).
void hold_interpreter();
// After the interpreter has ended: processes it left running keep running.
void release_interpreter();

// Removes inherited variables, applies the global overrides and the clean slot.
void init_environment();

// Copies the PE Subsystem field of my_prog into my_perl; reports problems, never fails.
void stamp_subsystem(const char* my_prog, const char* my_perl);
// Checks the PE headers of fd and leaves it at the Subsystem field; 1 when all checks pass.
int seek_subsystem_field(int fd);
