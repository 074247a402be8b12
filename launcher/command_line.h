// Quoting an argument vector so that the runtime's command-line splitting gives it back.
//
// The runtime's _spawnvpe joins its arguments with blanks and no quoting; handing it a
// vector quoted by these rules makes the child's own argv equal the one given here,
// element for element.
#pragma once

// The argument as it must stand in a command line: unchanged when it holds no blank,
// tab, line feed, vertical tab or quote and is not empty; otherwise in quotes, with each
// quote escaped by a backslash and every run of backslashes in front of a quote or of
// the closing quote doubled. Newly allocated, or nullptr when memory runs out.
char* quote_argument(const char* arg);

// A null-terminated copy of argv[0..argc) with each element quoted by quote_argument.
// The strings live until the process exits. nullptr when memory runs out.
char** quote_argv(int argc, char** argv);
