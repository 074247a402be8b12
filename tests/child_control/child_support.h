// What the tests of console events, kills and reclaimed leftovers share: processes
// found and watched by id, and named events the probe sets.
#pragma once

#include <windows.h>

#include <string>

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
