// Running another program and waiting for it: the interpreter of a recording run, the
// cross compiler of a native build.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct program_status {
  bool exited = false;  // it exited by itself, with status; otherwise a signal ended it
  int status = 0;       // its exit status, or the number of that signal
};

// Runs program (looked for on PATH when it names no folder) with args as its arguments
// after argv[0], with qirpack's standard streams and environment, each of set_env added
// or replaced (names compared as the system compares them), and waits for it. Every
// string is UTF-8, on Windows too. 0 with *out set, or -1 with a message when it cannot
// be started.
int run_program(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::pair<std::string, std::string>>& set_env, program_status* out, std::string* err);

// The same, with the program's standard output and error streams caught together in
// *output instead of shown, and its standard input empty.
int run_program_output(const std::string& program, const std::vector<std::string>& args, program_status* out,
                       std::string* output, std::string* err);

// A command line as a user would type it, for messages: the words joined with blanks,
// each that is empty or holds a blank or a quote in single quotes.
std::string command_text(const std::vector<std::string>& words);

// The file name in the first folder of PATH that holds one, as a shell would find the
// program: folders separated by ';' on Windows (quotes around one dropped), by ':'
// elsewhere, where the file must also be executable. The current folder is not searched
// unless PATH names it. Empty when no folder holds it.
std::filesystem::path find_on_path(const std::string& name);
