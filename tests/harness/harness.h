// End-to-end test harness, Windows side: starts programs with an exact environment
// block in a chosen directory, waits for them, and reads what the probe interpreter
// reports. Wine adds variables of its own to a process started from the Unix side, so
// every test that depends on the environment starts the launcher through run().
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// MinGW's stdlib.h defines environ as a macro for _environ, which would rename the
// member probe_report::environ; nothing here uses the runtime's variable by that name.
#undef environ

// Windows path of a file in the build tree, given relative to the Windows build
// directory with forward slashes ("tests/probe/qirl_probe.exe").
// The build directory is compiled in as a Unix path; under Wine it is reached as drive
// Z: (the Unix root), so "/b/x" becomes "Z:\b\x".
std::string artefact(const std::string& relative);
// A Unix path as CMake writes it (UTF-8) as the narrow interfaces reach it under Wine:
// on drive Z:, in the process's code page. The test program ends with a message when
// the code page cannot spell it.
std::string windows_path_of_unix(const std::string& unix_path);

// Windows path of a file or folder under the tests' scratch folder, given with forward
// slashes. That folder (QIR_TEST_SCRATCH, in the build tree) has a capital, a space and a
// non-ASCII letter in its name, so that every test meets such a path.
std::string scratch_path(const std::string& relative);

// A fresh, empty directory for one test, under the scratch folder (Windows path).
// Whatever stood there from an earlier run is removed first.
std::string fresh_dir(const std::string& name);

struct run_options {
  std::vector<std::string> env;  // the exact environment block, entries "NAME=value", in order
  std::string cwd;               // working directory; empty: the test's own
  std::string command_line;      // used unchanged when not empty; else built from program and args
  unsigned timeout_ms = 120000;  // the process is killed after this long (a failure: it is reported)
  // When not 0: the process and everything it started are killed this long after the
  // platform has completed its start, unless it has exited or started a process of its
  // own by then (see run_result::killed). For tests of broken-off runs.
  unsigned kill_after_ms = 0;
  // With kill_after_ms: asked while the program is stopped, just before the kill; false
  // spares it. A test passes what tells it that the program is still at the work the
  // kill is meant to break off.
  std::function<bool()> kill_only_while;
  // Started as a desktop shortcut starts a program: without a console (DETACHED_PROCESS)
  // and without standard handles, none inherited; out and err then stay empty.
  bool detached = false;
  // When set: called once the process has started, with its id and its process handle
  // (a HANDLE), before the wait for its end; the run's timeout still applies after it.
  std::function<void(unsigned long pid, void* process)> while_running;
};

struct run_result {
  unsigned long exit_code = 0;    // full 32-bit status from GetExitCodeProcess
  std::string out;                // everything the process wrote to stdout
  std::string err;                // everything the process wrote to stderr
  bool started = false;           // CreateProcess succeeded
  unsigned long start_error = 0;  // GetLastError of the last failed CreateProcess
  bool timed_out = false;         // still running after timeout_ms: ended with its processes
  bool killed = false;            // ended by kill_after_ms
  bool output_held = false;       // exited, but a process it started held its output open (ended)
};

// Runs program with args (quoted by the rules the runtime's splitting reverses; args
// do not include argv[0], which is program) and waits.
// The process is created with program as its application name, so a command_line may
// give it any argv[0]; with program empty, CreateProcess looks up the command line's
// first word itself (this program's directory, then its own PATH). stdin is NUL; a
// timeout ends the whole process tree (a job object) and sets timed_out.
run_result run(const std::string& program, const std::vector<std::string>& args, const run_options& options);

// Several programs started at once, for concurrency tests: starts every command, then
// waits for all of them.
std::vector<run_result> run_many(const std::vector<std::string>& programs,
                                 const std::vector<std::vector<std::string>>& args,
                                 const std::vector<run_options>& options);

// What the probe interpreter saw, read from the file named by its PROBE_REPORT.
struct probe_view {
  std::vector<std::string> argv;     // its argv, in order
  std::vector<std::string> environ;  // its environment block, in order, "NAME=value"
  std::string module_path;           // GetModuleFileNameA of the probe
  std::string cwd;                   // its working directory
};
struct probe_report : probe_view {
  bool valid = false;  // the report exists and parsed
  // The same through the wide interfaces, as UTF-8: the exact characters. The narrow
  // view above is in the probe's code page (it carries no manifest of its own).
  probe_view wide;
};
probe_report read_probe_report(const std::string& path);

// Value of the first entry of the report's environment whose name equals name without
// regard to ASCII letter case, or nullptr. Pass report.wide for the wide view.
const std::string* report_env(const probe_view& report, const std::string& name);

// A minimal environment block for a launcher run: SystemRoot and SystemDrive (what a
// Windows process expects; Wine itself needs nothing in the block, it appends its own
// entries, see is_wine_entry) plus PROBE_REPORT=report_path. Tests append or replace
// entries as they need.
// It names no temp root on purpose (no TEMP, TMP, WinDir): a test sets one, else the
// launcher falls through to "\", the root of the working directory's drive.
std::vector<std::string> base_env(const std::string& report_path);

// Small file helpers (Windows paths).
bool write_file(const std::string& path, const std::string& bytes);
bool read_file(const std::string& path, std::string* bytes);
bool copy_file(const std::string& from, const std::string& to);
bool path_exists(const std::string& path);
bool is_directory(const std::string& path);
std::vector<std::string> list_dir(const std::string& path);  // names, without "." and ".."
bool remove_all(const std::string& path);                    // test cleanup, recursive

// ---- additions --------------------------------------------------------------------

// The standard probe launchers (console and windowed) and the files of their payload in
// payload order: the probe, then qirfix1.dll, qirfix2.dll, qirfix3.dll.
std::string probe_launcher();
std::string probe_launcher_windowed();
std::vector<std::string> probe_payload();
// Names the payload's library records are written under: qirfix1.dll, qirfix2.dll, qirfix3.dll.
std::vector<std::string> probe_library_names();

// Like run(), but the process is created suspended, before_start(pid) runs, and only
// then does the process start: a test can prepare files named after its process id.
run_result run_prepared(const std::string& program, const std::vector<std::string>& args, const run_options& options,
                        const std::function<void(unsigned long pid)>& before_start);

// One argument as it must stand in a command line so that the runtime's splitting
// gives it back unchanged; the command line run() builds joins these with blanks.
std::string quote_arg(const std::string& arg);

// Wine's own entries. A process that Wine starts with an explicit block gets that
// block without any entry of these names, then Wine's own values of them appended at
// the end: WINEDATADIR, WINEHOMEDIR, WINECONFIGDIR, WINEDLLDIR<n>, WINELOADER,
// WINEUSERNAME, WINEUSERLOCALE, SystemDrive, SystemRoot (names in any letter case).
bool is_wine_entry(const std::string& entry);
// The harness's own entry: every block it builds ends with the test run's tag
// (QIR_TEST_TAG, given by cmake/wine-test) unless the block names one itself, so that
// every process a test starts can be found and ended when the test is over.
inline constexpr const char* test_tag_name = "QIR_TEST_TAG";
bool is_test_tag_entry(const std::string& entry);
// A block without Wine's entries and the harness's tag: what a test that compares a
// block exactly compares.
std::vector<std::string> without_wine_entries(const std::vector<std::string>& block);

// Processes a test started (through run and its kin) that are still running: their
// image paths. When a test ends, any such process is ended and the test fails, so a
// test whose programs leave a process behind on purpose waits for it first.
std::vector<std::string> test_processes_running();
// Waits until every process the current test started has ended; false when some still
// runs after timeout_ms.
bool wait_for_test_processes(unsigned timeout_ms);

// Editing a block: env_put replaces the first entry of that name (ASCII case ignored)
// in its slot, or appends one; env_drop removes every entry of that name.
void env_put(std::vector<std::string>* env, const std::string& name, const std::string& value);
void env_drop(std::vector<std::string>* env, const std::string& name);

// The user tag the launcher derives from a user name: each byte as two lower-case hex digits.
std::string user_tag(const std::string& user_name);

// Size of a file in bytes, -1 when it is missing.
long long file_size(const std::string& path);

// Fixtures the Unix side prepares before the tests (tests/harness/prepare_fixtures.sh):
//   readonly_dir()       an empty directory without write bits (chmod 555): a temp-root
//                        candidate that exists but is not writable
//   readonly_drive()     "R:", whose root is a chmod 555 directory; readonly_drive_work()
//                        is a writable directory R:\work inside it
//   writable_drive()     "S:", whose root is a fresh writable directory
//   readonly_windir()    a directory whose "temp" has no write bits: a WinDir whose
//                        candidate WinDir\temp is not writable
std::string readonly_dir();
std::string readonly_windir();
std::string readonly_drive();
std::string readonly_drive_work();
std::string writable_drive();

// Console events (console.cpp). use_own_console gives the test process a console of its
// own, once, on which it ignores Ctrl-C and Ctrl-Break; every child started afterwards
// without a console flag shares it. release_own_console lets it go and waits for the
// process that served it to end (false when it does not). send_ctrl_c sends Ctrl-C to
// every process on it. send_ctrl_break sends Ctrl-Break to a process group; Wine 8
// refuses it (false).
bool use_own_console();
bool release_own_console();
bool send_ctrl_c();
bool send_ctrl_break(unsigned long group);
