// End-to-end test harness, Windows side: starts programs with an exact environment
// block in a chosen directory, waits for them, and reads what the probe interpreter
// reports. Wine adds variables of its own to a process started from the Unix side, so
// every test that depends on the environment starts the launcher through run().
#pragma once

#include <string>
#include <vector>

// Windows path of a file in the build tree, given relative to the Windows build
// directory with forward slashes ("tests/launch/qirl_probe.exe").
std::string artefact(const std::string& relative);

// A fresh, empty directory for one test, under the build tree (Windows path). Whatever
// stood there from an earlier run is removed first.
std::string fresh_dir(const std::string& name);

struct run_options {
  std::vector<std::string> env;  // the exact environment block, entries "NAME=value", in order
  std::string cwd;               // working directory; empty: the test's own
  std::string command_line;      // used unchanged when not empty; else built from program and args
  unsigned timeout_ms = 120000;  // the process is killed after this long
};

struct run_result {
  unsigned long exit_code = 0;  // full 32-bit status from GetExitCodeProcess
  std::string out;              // everything the process wrote to stdout
  std::string err;              // everything the process wrote to stderr
  bool started = false;         // CreateProcess succeeded
  bool timed_out = false;
};

// Runs program with args (quoted by the rules the runtime's splitting reverses; args
// do not include argv[0], which is program) and waits.
run_result run(const std::string& program, const std::vector<std::string>& args,
               const run_options& options);

// Several programs started at once, for concurrency tests: starts every command, then
// waits for all of them.
std::vector<run_result> run_many(const std::vector<std::string>& programs,
                                 const std::vector<std::vector<std::string>>& args,
                                 const std::vector<run_options>& options);

// What the probe interpreter saw, read from the file named by its PROBE_REPORT.
struct probe_report {
  bool valid = false;                  // the report exists and parsed
  std::vector<std::string> argv;       // its argv, in order
  std::vector<std::string> environ;    // its environment block, in order, "NAME=value"
  std::string module_path;             // GetModuleFileNameA of the probe
  std::string cwd;                     // its working directory
};
probe_report read_probe_report(const std::string& path);

// Value of the first entry of the report's environment whose name equals name without
// regard to ASCII letter case, or nullptr.
const std::string* report_env(const probe_report& report, const std::string& name);

// A minimal environment block for a launcher run: what a Windows process needs under
// Wine (SystemRoot, SystemDrive, WINEPREFIX-related entries that Wine itself needs)
// plus PROBE_REPORT=report_path. Tests append or replace entries as they need.
std::vector<std::string> base_env(const std::string& report_path);

// Small file helpers (Windows paths).
bool write_file(const std::string& path, const std::string& bytes);
bool read_file(const std::string& path, std::string* bytes);
bool copy_file(const std::string& from, const std::string& to);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // names, without "." and ".."
bool remove_all(const std::string& path);                    // test cleanup, recursive
