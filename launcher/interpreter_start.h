// Starting the interpreter, and the one line that says why a start failed.
#pragma once

#include <windows.h>

#include <cstdint>

// Starts the interpreter at path with args and the current environment, and waits for
// it. Its exit status (never -1: a status is read as an unsigned 32-bit value); -1 when
// it could not be started, with *error the system's error of the last attempt.
intptr_t run_interpreter(const char* path, char** args, DWORD* error);

// What a user can do about a start of the interpreter at path that failed with the
// system's error, or nullptr when the message has no advice to add.
const char* start_failure_hint(const char* path, DWORD error);

// Reports through the message sink, in one line, that the interpreter at path could not
// be started: argv0, the path, the system's error number and text, and for the causes a
// user can act on (a policy, an antivirus program, a damaged file, a path too long) what
// to do.
void report_start_failure(const char* argv0, const char* path, DWORD error);
