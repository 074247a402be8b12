// Copying the launcher's PE Subsystem value (console or windowed) into a freshly
// written interpreter, so that it runs the way the launcher does.
#pragma once

// Copies the PE Subsystem field of launcher_path into interpreter_path; reports
// problems, never fails.
void stamp_subsystem(const char* launcher_path, const char* interpreter_path);

// Checks the PE headers of fd and leaves it at the Subsystem field. 0 when all checks
// pass; -1, with a report of the check that failed.
int seek_subsystem_field(int fd);
