// A console for the tests of console events. Under Wine 8 a Ctrl-C reaches a process
// only from a process on the same console: GenerateConsoleCtrlEvent from outside fails,
// AttachConsole to a child's new console and sending from there reaches nobody, a child
// in a process group of its own has Ctrl-C disabled (as on Windows), and Ctrl-Break is
// refused altogether. So the test process takes a console of its own, the children it
// starts afterwards share it, and it sends Ctrl-C to everyone on it, ignoring its own.
#include "tests/harness/harness.h"

#include <windows.h>

namespace {

BOOL WINAPI absorb(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

bool use_own_console() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  FreeConsole();
  ok = AllocConsole() != 0 && SetConsoleCtrlHandler(absorb, TRUE) != 0;
  return ok;
}

bool send_ctrl_c() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

bool send_ctrl_break(unsigned long group) { return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) != 0; }
