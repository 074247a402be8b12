// A console for the tests of console events. Under Wine 8 a Ctrl-C reaches a process
// only from a process on the same console: GenerateConsoleCtrlEvent from outside fails,
// AttachConsole to a child's new console and sending from there reaches nobody, a child
// in a process group of its own has Ctrl-C disabled (as on Windows), and Ctrl-Break is
// refused altogether. So the test process takes a console of its own, the children it
// starts afterwards share it, and it sends Ctrl-C to everyone on it, ignoring its own.
#include "tests/harness/harness.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstring>

namespace {

bool have_console = false;
HANDLE console_host = nullptr;  // the process serving the console, when it is our child

BOOL WINAPI absorb(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Wine serves a new console from a conhost.exe that the process allocating it starts.
HANDLE find_console_host() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  HANDLE host = nullptr;
  for (BOOL more = Process32First(snapshot, &entry); more && !host; more = Process32Next(snapshot, &entry))
    if (entry.th32ParentProcessID == GetCurrentProcessId() && _stricmp(entry.szExeFile, "conhost.exe") == 0)
      host = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
  CloseHandle(snapshot);
  return host;
}

}  // namespace

bool use_own_console() {
  if (have_console) return true;
  FreeConsole();
  if (!AllocConsole()) return false;
  have_console = true;
  console_host = find_console_host();
  return SetConsoleCtrlHandler(absorb, TRUE) != 0;
}

bool release_own_console() {
  if (!have_console) return true;
  have_console = false;
  FreeConsole();
  if (!console_host) return true;
  bool ended = WaitForSingleObject(console_host, 10000) == WAIT_OBJECT_0;
  CloseHandle(console_host);
  console_host = nullptr;
  return ended;
}

bool send_ctrl_c() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

bool send_ctrl_break(unsigned long group) { return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) != 0; }
