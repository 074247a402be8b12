/*
 * Helpers for the child-control tests: uniquely named manual-reset events for the probe to set, a
 * lookup of a process's child through a Toolhelp snapshot, a probe run to completion whose handle
 * is held, and two launcher runs under the harness in which a second thread kills the launcher or
 * its interpreter. Each kill thread is started from the callback that receives the launcher's id.
 * It is joined only after run_prepared returns, so its references to locals and to out stay valid.
 */
#include "tests/child_control/child_support.h"

#include "tests/harness/harness.h"

#include <tlhelp32.h>

#include <cstdlib>
#include <thread>

named_event::named_event() {
  static unsigned counter = 0;
  // The process id keeps names apart across concurrent test processes, and the counter keeps them
  // apart within one process.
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
  // Stops at the first match; the second test skips an entry listed as its own parent.
  for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
    if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent) found = entry.th32ProcessID;
  CloseHandle(snapshot);
  return found;
}

ended_process::ended_process() {
  // The probe without a report or actions: it prints two lines and exits.
  std::string image = artefact("tests/probe/probe.exe");
  std::string command = quote_arg(image);
  // Only SystemRoot is passed; the extra NUL ends the environment block.
  char block[] = "SystemRoot=C:\\windows\0\0";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(image.c_str(), command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, block, nullptr,
                      &startup, &info))
    return;
  CloseHandle(info.hThread);
  // After 30 s a hung probe is terminated; pid and handle are set only once it has ended, and stay
  // 0 and null if the start fails.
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
  // "left 4242" gives 4242; the 5 skips "left ".
  return at == std::string::npos ? 0 : std::strtoul(out.c_str() + at + 5, nullptr, 10);
}

killed_launch::~killed_launch() {
  if (handle) CloseHandle(handle);
}

void run_and_kill_when_ready(const std::string& program, const run_options& options, const named_event& ready,
                             killed_launch* out) {
  std::thread killer;
  out->result = run_prepared(program, {}, options, [&](unsigned long pid) {
    out->pid = pid;
    out->handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    killer = std::thread([&] {
      if (!out->handle || !ready.wait(60000)) return;
      // The interpreter is opened before the launcher is terminated; without a child, child_of
      // gives 0 and OpenProcess fails.
      HANDLE interpreter = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_of(out->pid));
      out->interpreter_found = interpreter != nullptr;
      out->killed = TerminateProcess(out->handle, 9) != 0;
      if (!interpreter) return;
      out->interpreter_ended = WaitForSingleObject(interpreter, 20000) == WAIT_OBJECT_0;
      if (!out->interpreter_ended) {
        TerminateProcess(interpreter, 1);
        WaitForSingleObject(interpreter, 10000);
      }
      CloseHandle(interpreter);
    });
  });
  if (killer.joinable()) killer.join();
}

void run_and_kill_interpreter_after(const std::string& program, const std::vector<std::string>& args,
                                    const run_options& options, const std::function<bool()>& ready, unsigned delay_ms,
                                    killed_launch* out) {
  std::thread killer;
  out->result = run_prepared(program, args, options, [&](unsigned long pid) {
    out->pid = pid;
    // No terminate right: this variant leaves the launcher to end by itself.
    out->handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    killer = std::thread([&] {
      if (!out->handle || !ready()) return;
      Sleep(delay_ms);
      HANDLE interpreter = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_of(out->pid));
      out->interpreter_found = interpreter != nullptr;
      if (!interpreter) return;
      // The zero wait counts a kill only if the interpreter had not already ended by itself.
      out->killed = WaitForSingleObject(interpreter, 0) == WAIT_TIMEOUT && TerminateProcess(interpreter, 9);
      out->interpreter_ended = WaitForSingleObject(interpreter, 10000) == WAIT_OBJECT_0;
      CloseHandle(interpreter);
    });
  });
  if (killer.joinable()) killer.join();
}
