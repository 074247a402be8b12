// What the tests of console events, kills and reclaimed leftovers share: processes
// found and watched by id, and named events the probe sets.
#pragma once

#include "tests/harness/harness.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// A manual-reset event under a name of its own, for the probe's "ready:" and "catch:".
struct named_event {
  std::string name;
  HANDLE handle = nullptr;
  named_event();
  ~named_event();
  named_event(const named_event&) = delete;
  named_event& operator=(const named_event&) = delete;
  bool wait(DWORD ms) const { return handle && WaitForSingleObject(handle, ms) == WAIT_OBJECT_0; }
};

// Id of a running process whose parent is parent, or 0.
unsigned long child_of(unsigned long parent);

// A process that has run and ended, whose handle is kept open so that its id is not
// given to another process while the test uses it.
struct ended_process {
  unsigned long pid = 0;
  HANDLE handle = nullptr;
  ended_process();
  ~ended_process();
  ended_process(const ended_process&) = delete;
  ended_process& operator=(const ended_process&) = delete;
};

// The process id that the probe printed after "left " (its "leave:" action), or 0.
unsigned long left_pid(const std::string& out);

// A launcher run under the harness and terminated alone (status 9) once the probe has
// set ready, not the harness's job around it. Its interpreter is then given 20 s to end
// and is ended after them, so that nothing is left running whatever the outcome. The
// launcher's handle stays open until this goes: its id names no other process meanwhile.
struct killed_launch {
  run_result result;
  unsigned long pid = 0;
  HANDLE handle = nullptr;
  bool killed = false;             // the launcher was terminated
  bool interpreter_found = false;  // its interpreter was running then
  bool interpreter_ended = false;  // and ended within the 20 s
  killed_launch() = default;
  ~killed_launch();
  killed_launch(const killed_launch&) = delete;
  killed_launch& operator=(const killed_launch&) = delete;
};
void run_and_kill_when_ready(const std::string& program, const run_options& options, const named_event& ready,
                             killed_launch* out);

// The timed variant, for kills at chosen moments of the interpreter's own work: a
// launcher run under the harness (program with args) whose interpreter is terminated
// (status 9) delay_ms after ready() has returned true. ready waits, within a bound of
// its own, for the moment the delay counts from (a moment of the interpreter's, after
// its start); false spares the run. The launcher is left to end by itself. killed: the
// interpreter was still running then and was terminated; interpreter_ended: it ended
// within 10 s after.
void run_and_kill_interpreter_after(const std::string& program, const std::vector<std::string>& args,
                                    const run_options& options, const std::function<bool()>& ready, unsigned delay_ms,
                                    killed_launch* out);
