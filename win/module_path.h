// The path of the running program's own file (the process's main module), as the
// system gives it: a full path. Newly allocated, for free(); nullptr when it cannot be
// read. The system limits a path to 32767 characters; the buffer grows to fit.
#pragma once

// In its exact characters.
wchar_t* module_path_wide();

// In the system code page: where that page cannot spell a character of the path, the
// result names another file or none (private_dir/narrow_check.h tells).
char* module_path_narrow();
