// Locating the launcher's own file. Both the launch sequence and cache mode need it, so
// it sits below both and depends on the environment store and the Windows leaf alone.
#pragma once

// Path of the launcher's own file: the running module's name, else argv0 when it holds
// a backslash, else the PATH search below. Publishes QIR_PROGNAME. path_list is a
// private copy of PATH (or nullptr) that the search cuts apart in place; the result
// never points into it. The result is newly allocated, or argv0 itself.
char* find_program(const char* argv0, char* path_list);

// find_program without the module name: argv0 when it holds a backslash, else the first
// PATH entry that holds argv0 as an executable file (an entry equal to QIR_TEMP, the
// private directory, is skipped), else argv0. Publishes QIR_PROGNAME likewise.
char* search_program(const char* argv0, char* path_list);

// find_program on a copy of the current PATH (none when PATH is unset), which it frees.
char* locate_self(const char* argv0);

// The part of path after its last backslash, or path itself.
const char* base_name(const char* path);
