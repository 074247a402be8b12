// The probe interpreter's parts: it honours the launcher's contract, reports what it
// received and performs the actions a test asks for.
#pragma once

#include <string>

// Command-line flag of the probe's hold mode (a holder process started by "hold:").
inline constexpr const char* probe_hold_flag = "--qir-probe-holder";
// Command-line flag of the probe's sleeper mode (a process started by "orphan:").
inline constexpr const char* probe_sleeper_flag = "--qir-probe-sleeper";

// Writes the report of argv, the environment block, the module path and the working
// directory to path; false when the file cannot be written.
bool write_probe_report(const char* path, int argc, char** argv);

// Runs the ';'-separated actions of PROBE_ACTIONS; REL is relative to temp_dir (the
// probe's QIR_TEMP):
//   mkdir:REL        make a directory
//   write:REL        write a small file
//   readonly:REL     write a small file and make it read-only
//   hold:REL:MS      a holder process keeps REL open (no delete sharing) for MS ms; the
//                    probe goes on once the file is open. The holder runs from a copy
//                    of the probe in PROBE_HOLDER_DIR, else in the parent of temp_dir.
//   load:NAME        LoadLibraryA(NAME); prints "loaded NAME" or "cannot load NAME"
//   orphan:MS        starts a copy of itself that inherits the probe's standard handles
//                    and sleeps MS ms, and goes on without waiting: a leftover that holds
//                    the caller's pipes
//   chatter:N        N bytes to stdout and N to stderr, in turns
//   sleep:MS         wait MS milliseconds
//   await:REL:MS     wait until REL exists (a test's signal), at most MS milliseconds
//   ready:NAME       set the named event NAME, which the test created
//   catch:STATUS:NAME  handle console events, set the named event NAME, wait (at most
//                    a minute) for an event, print "caught console event N" and exit
//                    with STATUS
//   leave:MS         start a holder (of a file beside the private directory) that
//                    outlives the probe by up to MS ms; prints "left PID"
// Problems are reported on stderr ("probe: action failed: ..."); the run goes on.
void run_probe_actions(const std::string& actions, const std::string& temp_dir);

// "hold": starts a holder process that opens path without delete sharing and keeps it
// open ms milliseconds; returns once the holder has the file open. False on failure.
// *pid, when given, receives the holder's process id.
bool start_holder(const std::string& path, unsigned ms, const std::string& holder_dir, unsigned long* pid = nullptr);

// Hold mode's entry: argv is flag, path, milliseconds, event name.
int holder_main(int argc, char** argv);

// "orphan": starts the sleeper; false on failure.
bool start_orphan(unsigned ms);
