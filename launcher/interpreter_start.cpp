// Starting the interpreter, and the one line that says why a start failed.
#include "launcher/interpreter_start.h"

#include "message_sink/message_sink.h"
#include "private_file/retry_budget.h"
#include "trace/trace.h"
#include "win/system_error.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <errno.h>
#include <process.h>
#include <stdlib.h>

#include <cstring>

namespace {

// The system's errors for a file that an antivirus program blocked or removed, which
// MinGW-w64's headers do not name.
constexpr DWORD error_virus_infected = 225;
constexpr DWORD error_virus_deleted = 226;

}  // namespace

// Two kinds of refusal pass and are tried again; any other failure, or one that lasts,
// gives -1:
// - A sharing violation, lock violation or access denied (the system's error, which
//   errno does not tell apart): another launcher's move of the interpreter into place
//   can still hold the file an instant, and on-access scanners hold new files for a
//   while. Retried within the run's budget (private_file/retry_budget.h).
// - Under Wine a new process now and then dies before its start has completed (seen
//   among several launchers starting at once on a cold cache); CreateProcess then
//   fails with ERROR_INTERNAL_ERROR (EINVAL), and a start a moment later succeeds.
// Either way the interpreter has not reached its own code, so it never runs twice.
intptr_t run_interpreter(const char* path, char** args, DWORD* error) {
  constexpr int internal_error_attempts = 8;
  retry_pause pause;
  intptr_t status = -1;
  *error = 0;
  trace("start %s", path);
  double started = trace_ms();
  for (int attempt = 1;; attempt++) {
    errno = 0;  // what an earlier call left must not pass for this start's failure
    _doserrno = 0;
    status = _spawnvpe(_P_WAIT, path, args, _environ);
    if (status != -1) break;
    *error = _doserrno;
    if (retry_after(_doserrno, &pause)) continue;
    if (errno != EINVAL || _doserrno != ERROR_INTERNAL_ERROR || attempt >= internal_error_attempts) break;
    trace("start %s: internal error, tried again after %d ms", path, 10 * attempt);
    Sleep(10 * attempt);
  }
  if (status == -1)
    trace("start %s: failed, error %lu", path, *error);
  else
    trace("start %s: ended with status %llu (0x%llx) after %.1f ms", path, static_cast<unsigned long long>(status),
          static_cast<unsigned long long>(status), trace_ms() - started);
  return status;
}

const char* start_failure_hint(const char* path, DWORD error) {
  // Windows starts no program from a longer path, whatever the error says (under Wine
  // "path not found").
  if (path_units(path) >= MAX_PATH || error == ERROR_FILENAME_EXCED_RANGE)
    return "its path is longer than the 259 characters Windows starts programs from: set QIR_GLOBAL_TMPDIR to a "
           "folder with a shorter path";
  switch (error) {
    case ERROR_ACCESS_DISABLED_BY_POLICY:
      return "a policy of this system (AppLocker or a software restriction policy) keeps programs in that folder "
             "from running: ask the administrator to allow this program, or set QIR_GLOBAL_TMPDIR to a folder the "
             "policy allows";
    case error_virus_infected:
    case error_virus_deleted:
      return "an antivirus program blocked the file: look for it in the antivirus program's quarantine or history, "
             "and allow this program there";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return "the file is damaged or is no program for this system: delete it, and the next start writes it afresh";
    default:
      return nullptr;
  }
}

void report_start_failure(const char* argv0, const char* path, DWORD error) {
  char text[512];
  if (system_error_text(error, text, sizeof text) == 0) std::strcpy(text, "no text for it");
  const char* hint = start_failure_hint(path, error);
  report_messagef("%s: the interpreter %s cannot be started: error %lu: %s%s%s\n", argv0, path, error, text,
                  hint ? "; " : "", hint ? hint : "");
}
