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

#include "win/handle.h"

// A program's update folder, made and locked for one update (update_folder.h). While it
// is held, no other update of the program and no start's tidying touches the folder or
// the program's name: an update holds it before it opens the program to check against.
struct update_hold {
  char* folder = nullptr;
  owned_handle lock;
};

// Makes the update folder of program (a full path) and locks it. 0; or -1 with a message
// in error that names program (its folder is not writable, another update of it is in
// progress), with nothing held and nothing new beside program.
int hold_for_update(const char* program, update_hold* hold, char* error, size_t error_size);

// Lets the folder go. After a refused update (applied false) the folder goes too when it
// is empty, so that nothing new is left beside the program.
void release_update_hold(update_hold* hold, bool applied);

// Replaces program with the file open as source, read from its start, under hold; the
// caller holds source so that nobody can change it meanwhile. 0, or -1 with a message in
// error that names program and gives the system's error; program is then as it was.
int swap_in_new_version(const char* program, const update_hold& hold, HANDLE source, char* error, size_t error_size);
