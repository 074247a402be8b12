// "hold": a separate process keeps a file open without delete sharing after the probe
// (and the launcher) have gone on, so that removal meets a file in use.
#include "tests/probe/probe.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

bool start_holder(const std::string& path, unsigned ms, const std::string& holder_dir, unsigned long* pid_out) {
  static unsigned counter = 0;
  unsigned id = ++counter;
  DWORD pid = GetCurrentProcessId();

  // The holder runs from a copy outside the private directory: a running image cannot
  // be removed, and removal tests must meet only the file they asked to hold.
  char self[32768];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self - 1);
  if (length == 0) return false;
  self[length] = 0;
  std::string image = holder_dir + "\\probe-holder-" + std::to_string(pid) + "-" + std::to_string(id) + ".exe";
  if (!CopyFileA(self, image.c_str(), FALSE)) return false;

  std::string event_name = "Local\\qir-probe-hold-" + std::to_string(pid) + "-" + std::to_string(id);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  if (!ready) return false;

  std::string command = "\"" + image + "\" " + probe_hold_flag + " \"" + path + "\" " + std::to_string(ms) + " " +
                        event_name;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handles inherited and no console: the holder must not keep the caller's pipes
  // open while it waits.
  if (!CreateProcessA(image.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                      &startup, &info)) {
    CloseHandle(ready);
    return false;
  }
  if (pid_out) *pid_out = info.dwProcessId;
  HANDLE waits[2] = {ready, info.hProcess};
  DWORD which = WaitForMultipleObjects(2, waits, FALSE, 30000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  CloseHandle(ready);
  return which == WAIT_OBJECT_0;
}

bool start_orphan(unsigned ms) {
  char self[32768];
  DWORD length = GetModuleFileNameA(nullptr, self, sizeof self - 1);
  if (length == 0) return false;
  self[length] = 0;
  std::string command = "\"" + std::string(self) + "\" " + probe_sleeper_flag + " " + std::to_string(ms);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Handles inherited on purpose: the sleeper keeps the caller's pipes open.
  if (!CreateProcessA(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) return false;
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
}

int holder_main(int argc, char** argv) {
  if (argc != 5) return 2;
  HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[4]);
  if (!ready) return 1;
  SetEvent(ready);
  CloseHandle(ready);
  Sleep(static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10)));
  CloseHandle(file);
  return 0;
}
