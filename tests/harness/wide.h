// The harness's wide path: starting programs and handling files whose names hold any
// Unicode character. Every string here is UTF-8 and reaches the system as UTF-16, so a
// test does not depend on the code page of its own process (the test programs carry no
// manifest: their narrow interfaces speak the system's ANSI code page).
#pragma once

#include "tests/harness/harness.h"

#include <string>
#include <vector>

std::wstring wide_of(const std::string& utf8);
std::string utf8_of(const std::wstring& wide);

// Between UTF-8 and the process's code page, the text of the narrow interfaces (and so
// of artefact(), fresh_dir() and the rest of harness.h). code_page_of spells a character
// that has no spelling in the code page as "?".
std::string code_page_of(const std::string& utf8);
std::string utf8_of_code_page(const std::string& narrow);
std::wstring wide_of_code_page(const std::string& narrow);

// Like run(): program and args (argv[0] is program) are quoted into a command line,
// options.env becomes a UTF-16 environment block and options.cwd the working directory,
// and the process starts with CreateProcessW. stdin is NUL; a timeout ends the tree.
run_result run_wide(const std::string& program, const std::vector<std::string>& args, const run_options& options);

// File helpers on UTF-8 paths.
bool wide_make_dirs(const std::string& path);
bool wide_copy_file(const std::string& from, const std::string& to);
bool wide_exists(const std::string& path);
bool wide_is_directory(const std::string& path);
long long wide_file_size(const std::string& path);            // -1 when missing or a directory
unsigned long long wide_write_time(const std::string& path);  // 0 when missing
std::vector<std::string> wide_list_dir(const std::string& path);
bool wide_remove_all(const std::string& path);
