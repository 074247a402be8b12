// What the pruning tests share: versions of one program written to one path, planted
// caches with a maker's record and an age, and the base directory as a set of names.
#pragma once

#include "tests/cache/cache_support.h"

#include <string>
#include <vector>

// archive, then a trailer whose cache name is name padded to 40 characters with '_'.
std::string with_trailer(const std::string& archive, const std::string& name);
// The probe launcher with an archive and a trailer whose cache name is name (padded to
// 40 characters with '_'), written to path through a temporary file and a replacing
// move, as an updater would.
bool write_version(const std::string& path, const std::string& name);
// The cache directory name that write_version's trailer selects.
std::string cache_of(const std::string& name);

// Sets every time of path (a file or a directory) to days before now.
bool age_days(const std::string& path, int days);
// A cache directory as a run would leave it: a file in it, the record of its maker
// (none when program is empty) in the launcher's code page, UTF-8, last used days ago.
bool plant_cache(const std::string& dir, const std::string& program, int days);

// The names in dir, sorted.
std::vector<std::string> names_in(const std::string& dir);
// The maker's record in a cache directory as it stands (UTF-8), "" when missing.
std::string record_of(const std::string& cache_dir);
// Last-write time of a file or directory in 100 ns units, 0 when unreadable.
unsigned long long write_time(const std::string& path);
unsigned long long now_time();
