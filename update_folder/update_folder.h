// A program's update folder on Windows (update_names.h says what it holds): made hidden
// beside the program, locked by the one process that changes it, and tidied by later
// starts of the program, which remove the copies that nothing uses any more.
#pragma once

#include <windows.h>

#include "win/handle.h"

// Makes folder, hidden, unless it is there already. 0; -1 with *error (the system's
// error) when it cannot be made, or when what stands under its name is not a real
// directory (ERROR_DIRECTORY): a link would lead the copies elsewhere.
int make_update_folder(const char* folder, DWORD* error);

// The folder's lock: its lock file, opened without sharing and removed when the handle
// closes, also when the process ends. None with *error when it cannot be had:
// ERROR_SHARING_VIOLATION while another process holds it, ERROR_PATH_NOT_FOUND when
// the folder is gone.
owned_handle lock_update_folder(const char* folder, DWORD* error);

// Removes each copy in folder that nothing uses: no process holds it open, and none
// runs from it. With the lock held, so no update is using a new copy either.
void remove_unused_copies(const char* folder);

// What a start of program does once its interpreter has ended. Only when program's
// update folder exists (a single query otherwise), and with its lock: where an update
// was broken off between renaming program aside and moving the new version in (the
// name is free, a new copy is still there), the latest old copy goes back under the
// name; then the copies nothing uses are removed, and the folder once it is empty.
void tidy_update_folder(const char* program);
