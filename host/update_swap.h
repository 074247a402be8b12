// Putting a checked new version under the program's name, atomically: a copy of it is
// made in the program's update folder (update_folder/update_names.h), on the program's
// volume and flushed to disk; the program's file is renamed aside into the folder, where
// the instances that run from it go on running; the copy is moved into the name, written
// through. Any failure puts the original back and removes the copy. The name is without a
// program only between the two renames, which follow each other directly; a start that
// finds it so after a broken-off update restores the original (tidy_update_folder).
#pragma once

#include <windows.h>

#include <cstddef>

// Replaces program (a full path) with the file open as source, read from its start; the
// caller holds source so that nobody can change it meanwhile. 0, or -1 with a message in
// error that names program and gives the system's error; program is then as it was.
int swap_in_new_version(const char* program, HANDLE source, char* error, size_t error_size);
