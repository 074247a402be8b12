#include "tools/qirpack/files/exit_cleanup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// The guarded path, kept in a fixed buffer: a signal handler may neither allocate nor
// read a std::filesystem::path.
#ifdef _WIN32
wchar_t guarded[32768];
#else
char guarded[8192];
#endif
std::atomic<bool> armed{false};

void remove_guarded() {
  if (!armed.exchange(false)) return;
#ifdef _WIN32
  DeleteFileW(guarded);
#else
  unlink(guarded);
#endif
}

void on_allocation_failure() {
  remove_guarded();
  static const char message[] = "qirpack: out of memory\n";
#ifdef _WIN32
  std::fputs(message, stderr);
#else
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
#endif
  std::_Exit(1);
}

// The runtime's own handler, which says what was thrown before it aborts.
std::terminate_handler runtime_terminate = nullptr;

void on_terminate() {
  remove_guarded();
  if (runtime_terminate) runtime_terminate();
  std::abort();
}

#ifdef _WIN32

// Runs on a thread of its own while the main thread may be writing: the file is open with
// delete sharing, so the removal marks it and the system deletes it once the process has
// ended, which ends the main thread's writes with it. A handler that ends the process
// itself leaves the runtime's exit code alone: Ctrl-C ends with the status Windows gives it.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (!armed) return FALSE;  // nothing staged: the system's own handling
      remove_guarded();
      TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
      return TRUE;
    default:
      return FALSE;
  }
}

#else

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};

// Removes the file, then ends the process as the signal would have: the default action,
// raised again once this handler returns (the signal is blocked until then).
void on_signal(int sig) {
  remove_guarded();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(sig, &plain, nullptr);
  raise(sig);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : ending_signals) {
    struct sigaction current {};
    // A signal the caller ignores (nohup's SIGHUP) stays ignored.
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction handler {};
    handler.sa_handler = on_signal;
    sigemptyset(&handler.sa_mask);
    for (int other : ending_signals) sigaddset(&handler.sa_mask, other);
    sigaction(sig, &handler, nullptr);
  }
}

#endif

}  // namespace

void install_exit_cleanup() {
  std::set_new_handler(on_allocation_failure);
  runtime_terminate = std::set_terminate(on_terminate);
}

void guard_staged_file(const std::filesystem::path& path) {
  armed = false;
#ifdef _WIN32
  const std::wstring& text = path.native();
  if (text.size() >= sizeof guarded / sizeof guarded[0]) return;
  std::memcpy(guarded, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  armed = true;
  static bool handler_set = false;
  if (!handler_set) handler_set = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
#else
  const std::string& text = path.native();
  if (text.size() >= sizeof guarded) return;
  std::memcpy(guarded, text.c_str(), text.size() + 1);
  install_signal_handlers();
  armed = true;
#endif
}

void release_staged_file() { armed = false; }
