// Scratch files for the unit-level Windows tests: fresh directories under the test's
// working directory and captured standard error. Whole-file reads and writes are the
// harness's (write_file, read_file, path_exists).
#pragma once

#include "tests/harness/harness.h"

#include <string>
#include <vector>

// Absolute Windows path of a fresh, empty directory "<cwd>\<name>".
std::string scratch_dir(const std::string& name);
// Entry names of a directory, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir);
// Removes a tree, read-only files included; for test set-up and tear-down.
void wipe(const std::string& path);

// Redirects file descriptor 2 into a file until stop(), then gives what was written.
struct stderr_capture {
  int saved = -1;
  std::string file;
};
bool start_capture(stderr_capture* c, const std::string& file);
std::string stop_capture(stderr_capture* c);
