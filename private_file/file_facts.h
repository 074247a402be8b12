// What an open handle's object is, for the checks that decide whether to trust it: its
// attributes (directory, link) and its size.
//
// GetFileInformationByHandle would give both, but it also fetches the volume's serial
// number and the file's name, and under Wine that costs about 0.7 ms a call, measured
// here: six of them made up most of what a warm start spent beyond its floor. The two
// queries below cost some 10 microseconds together.
#pragma once

#include <windows.h>

#include <cstdint>

struct file_facts {
  DWORD attributes;  // FILE_ATTRIBUTE_*: a link shows FILE_ATTRIBUTE_REPARSE_POINT
  uint64_t size;     // end of file
};

// 0 with *out filled, or -1 with the system's error for GetLastError.
int query_file_facts(HANDLE object, file_facts* out);
