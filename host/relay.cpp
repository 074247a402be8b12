// A host that its launcher did not start: the real launcher runs in its place.
#include "host/relay.h"

#include "trace/trace.h"
#include "win/system_error.h"
#include "win/text_conversion.h"

#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// The process that created this one, by its id (which the system keeps with the process
// for as long as it lives); 0 when it cannot be read.
unsigned long parent_process_id() {
  PROCESS_BASIC_INFORMATION info{};
  ULONG got = 0;
  if (NtQueryInformationProcess(GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, &got) != 0) return 0;
  return static_cast<unsigned long>(info.InheritedFromUniqueProcessId);
}

// Ctrl-C and Ctrl-Break reach the launcher and what it starts too: they decide, and this
// process waits for their status.
BOOL WINAPI absorb_interrupts(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

}  // namespace

bool started_by_another_process(env_lookup get) {
  const char* launcher = get("QIR_LAUNCHER_PID");
  if (!launcher) return false;
  unsigned long parent = parent_process_id();
  bool another = std::strtoul(launcher, nullptr, 10) != parent;
  trace("host: started by process %lu, %s launcher %s", parent, another ? "not by its" : "by its", launcher);
  return another;
}

int relay_to_launcher(env_lookup get, const char* me) {
  const char* launcher = get("QIR_PROGNAME");
  wchar_t* wide_launcher = launcher ? wide_path(launcher) : nullptr;
  const wchar_t* own = GetCommandLineW();
  size_t length = std::wcslen(own);
  // CreateProcessW may write into the command line it is given.
  wchar_t* command_line = static_cast<wchar_t*>(std::malloc((length + 1) * sizeof(wchar_t)));
  if (!wide_launcher || !command_line) {
    std::fprintf(stderr, "%s: cannot start the launcher %s: not enough memory\n", me, launcher ? launcher : "");
    std::free(wide_launcher);
    std::free(command_line);
    return 1;
  }
  std::wmemcpy(command_line, own, length + 1);
  trace("host: starting its launcher %s with this process's command line", launcher);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  SetConsoleCtrlHandler(absorb_interrupts, TRUE);
  BOOL started = CreateProcessW(wide_launcher, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                &process);
  DWORD error = GetLastError();
  std::free(wide_launcher);
  std::free(command_line);
  if (!started) {
    char text[512];
    system_error_text(error, text, sizeof text);
    std::fprintf(stderr, "%s: cannot start the launcher %s: error %lu: %s\n", me, launcher, error, text);
    return 1;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  trace("host: the launcher ended with status %lu", status);
  return static_cast<int>(status);
}
