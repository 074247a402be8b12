// The staged output's removal on every way out of the process: a signal that ends it
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT), a failed allocation (which ends qirpack
// with a message and status 1 instead of an abort), an exception nobody catches; on
// Windows Ctrl-C, Ctrl-Break, the console's closing, logoff and shutdown. One file at a
// time: qirpack stages one output.
#pragma once

#include <filesystem>

// Makes a failed allocation end the process with "qirpack: out of memory" and status 1,
// after removing the guarded file. Called once at start.
void install_exit_cleanup();

// From now on path is removed when the process is ended. On Windows the file must be
// open with delete sharing, so that it can be removed while it is open.
void guard_staged_file(const std::filesystem::path& path);

// The file was renamed into place or removed: no longer touched.
void release_staged_file();
