// Repairing the payload's files in a cache directory, when the interpreter cannot start
// from them. A warm start checks a file's size and owner, never its content, so a file
// damaged at its size (a disk error, a scanner that blanked it) would fail every later
// run the same way. The content is compared only after such a failure: a healthy start
// reads none.
#pragma once

#include <windows.h>

#include <cstdint>

// Whether a start that failed with the system's error may be a damaged file: the system
// refused the image (under Wine an image whose headers are damaged is "not found").
bool start_error_may_be_damage(DWORD error);

// Whether the interpreter's exit status is the loader's: the process ended before its
// own code ran, as with an image or a library that is no valid image.
bool exit_status_may_be_damage(intptr_t status);

// Compares each payload file in dir with the payload (the interpreter, under
// interpreter_name, as the stamp from launcher_path would leave it) and writes anew,
// through the private-file writer, each that differs. The number of files written;
// -1, with errno, when one that differs cannot be written.
int heal_payload_files(const char* dir, const char* interpreter_name, const char* launcher_path);
