#include "tests/child_control/child_support.h"

#include "tests/harness/harness.h"

#include <tlhelp32.h>

#include <cstdlib>

named_event::named_event() {
  static unsigned counter = 0;
  name = "Local\\qir-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  handle = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
}

named_event::~named_event() {
  if (handle) CloseHandle(handle);
}

unsigned long child_of(unsigned long parent) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  unsigned long found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

ended_process::ended_process() {
  // The probe without a report or actions: it prints two lines and exits.
  std::string image = artefact("tests/probe/probe.exe");
  std::string command = quote_arg(image);
  char block[] = "SystemRoot=C:\\windows\0\0";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(image.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, block, nullptr,
                      &startup, &info))
    return;
  CloseHandle(info.hThread);
  if (WaitForSingleObject(info.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(info.hProcess, 1);
    WaitForSingleObject(info.hProcess, 10000);
  }
  pid = info.dwProcessId;
  handle = info.hProcess;
}

ended_process::~ended_process() {
  if (handle) CloseHandle(handle);
}

unsigned long left_pid(const std::string& out) {
  size_t at = out.find("left ");
  return at == std::string::npos ? 0 : std::strtoul(out.c_str() + at + 5, nullptr, 10);
}
