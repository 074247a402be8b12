// Writing a payload the plain way, for comparison with a cold start: one directory,
// then each file created, written in calls of 1 MiB, closed.
#pragma once

#include <string>
#include <vector>

struct plain_file {
  std::string name;  // written under this name
  std::vector<char> bytes;
};

// The files at the given paths, read into memory (named by their last component);
// false when one cannot be read.
bool load_plain_files(const std::vector<std::string>& paths, std::vector<plain_file>* files);
// Creates dir and writes every file into it; 0, or -1 on any failure.
int plain_write(const char* dir, const std::vector<plain_file>& files);
// Total bytes of the files.
unsigned long long plain_bytes(const std::vector<plain_file>& files);
