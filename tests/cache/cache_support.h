// Helpers shared by the cache-mode end-to-end tests: where the launcher puts its cache,
// what the cache must hold, and the fixture launchers that the test script makes.
#pragma once

#include "tests/harness/harness.h"
#include "tests/harness/pe_fields.h"

#include <cstdint>
#include <string>
#include <vector>

// The user name every launcher run gets (its tag names the base directory).
extern const char* const test_user;

// "Z:" and backslashes: the Windows form of an absolute Unix path.
std::string windows_path(const std::string& unix_path);
// The text after the last backslash or slash.
std::string file_name(const std::string& path);
// A fresh directory for one test case (fresh_dir, with a prefix of these tests' own).
std::string scratch(const std::string& label);
// Joins with one backslash.
std::string join(const std::string& dir, const std::string& name);

// --- the environment of a launcher run -------------------------------------------
// base_env plus the test user, a PATH and the temp root (through QIR_GLOBAL_TMPDIR).
std::vector<std::string> launcher_env(const std::string& report, const std::string& temp_root);
// <temp root>\qir-<tag of test_user>
std::string base_dir_of(const std::string& temp_root);

// --- PE subsystem field ------------------------------------------------------------
// subsystem_offset and subsystem_of come from tests/harness/pe_fields.h.
bool write_subsystem_in_file(const std::string& path, uint16_t value);  // in place, same size

// --- what a cache directory must hold ------------------------------------------------
struct cache_file {
  std::string name;
  std::string bytes;
};
// The interpreter under the launcher's base name, carrying the launcher's subsystem,
// then every library as it is in the build tree.
std::vector<cache_file> expected_cache(const std::string& launcher_path);
// The same for a launcher carrying interpreter, then the probe's libraries.
std::vector<cache_file> expected_cache(const std::string& launcher_path, const std::string& interpreter);

// The stress launcher of this folder: an interpreter of several MiB (the probe with
// bytes appended, which it never reads) widens the window in which concurrent cold
// starts meet, and the probe's libraries.
std::string stress_launcher();
std::string stress_interpreter();
// Empty when dir holds exactly the expected files with exactly their bytes, else one
// line per difference.
std::string cache_differences(const std::string& dir, const std::vector<cache_file>& expected);
// Names in dir (recursively, "sub\name") ending in ".part".
std::vector<std::string> part_files(const std::string& dir);
// Every path below dir, relative, directories marked with a trailing backslash.
std::vector<std::string> tree(const std::string& dir);

// --- file identity ----------------------------------------------------------------
struct file_stamp {
  bool valid = false;
  uint64_t write_time = 0;  // FILETIME of the last write
  uint64_t file_id = 0;     // volume-unique index: changes when the file is replaced
};
file_stamp stamp_of(const std::string& path);
// Sets the last-write time far in the past, so that any later write shows.
bool age_file(const std::string& path);

// --- one launcher run ----------------------------------------------------------------
struct launch {
  run_result result;
  probe_report report;
};
// A non-empty command_line replaces the one built from program and args.
launch run_launcher(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& cwd = "",
                    const std::string& command_line = "");
// A report path unique within this test process.
std::string next_report_path(const std::string& dir);
// Directory part of the probe's module path (as reported), with slashes made backslashes.
std::string module_dir(const probe_report& report);
bool same_path(const std::string& a, const std::string& b);  // letter case and separators aside

// --- fixtures made by make_fixtures.sh ------------------------------------------------
// Windows path of a fixture file; the directory comes from CACHE_FIXTURES (a Unix path).
std::string fixture(const std::string& name);
// The sha1sum of a fixture file as the script recorded it, or "" when unknown.
std::string fixture_sha1(const std::string& name);
