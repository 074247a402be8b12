// Names of what a launcher leaves in its base directory while it runs, and the process
// id each carries: the mark of a per-process directory that its run removes at the end
// ("temp-<pid>" or "temp-<pid>-<n>", then ".clean") and the copy of a file being
// written ("<name>.<pid>.part").
#pragma once

#include <cstddef>

inline constexpr char clean_mark_suffix[] = ".clean";

// A run of decimal digits at s, without leading zeros, that fits 32 bits: its end, with
// the number in *value (may be null); nullptr when s holds no such run.
const char* parse_decimal_id(const char* s, unsigned long* value);

// For a clean mark's name: true, with the process id and the length of the directory
// name it marks (the name without ".clean").
bool parse_clean_mark(const char* name, unsigned long* pid, size_t* dir_length);
// For a ".part" copy's name: true, with the process id of its writer.
bool parse_part_file(const char* name, unsigned long* pid);
