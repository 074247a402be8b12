// Keeping the launcher out of the way between the user and the interpreter: console
// events are left to the interpreter, and the interpreter does not outlive a launcher
// that is ended before it.
#include "launcher/child_control.h"

#include "win/handle.h"

#include <windows.h>

namespace {

// Kill-on-close job holding the launcher and, by inheritance, the interpreter and what
// it starts; nullptr when the launcher could not be put into one.
HANDLE interpreter_job = nullptr;

// Every process on the console gets each event, the interpreter too: it decides. Ctrl-C
// and Ctrl-Break are simply absorbed. For close, logoff and shutdown Windows ends the
// process as soon as a handler returns, so the handler stays until the main thread has
// seen the interpreter exit, cleaned up and exited itself, within the time Windows grants.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

bool set_job_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != 0;
}

}  // namespace

void tie_interpreter_to_launcher() {
  // A handler, not SetConsoleCtrlHandler(nullptr, TRUE): that flag is inherited and
  // would make the interpreter ignore Ctrl-C too.
  SetConsoleCtrlHandler(on_console_event, TRUE);

  // The launcher joins the job itself, so that the interpreter is in it from its first
  // instruction. The job handle is not inheritable: only the launcher holds it, and when
  // the launcher ends, however it ends, the system closes it and kills the job. Explicit
  // breakaway stays allowed for programs that start a process meant to outlive them.
  // Inside a job that allows no nesting the assignment fails: the run goes on without
  // the job, silently.
  owned_handle job(CreateJobObjectA(nullptr, nullptr));
  if (!job || !set_job_limits(job.get(), JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK) ||
      !AssignProcessToJobObject(job.get(), GetCurrentProcess()))
    return;
  interpreter_job = job.release();
}

void untie_interpreter_descendants() {
  // The interpreter has ended: what it left running must go on running after the
  // launcher exits, as it would after a native program. Without kill-on-close the job
  // ends quietly with its last process.
  if (interpreter_job) set_job_limits(interpreter_job, JOB_OBJECT_LIMIT_BREAKAWAY_OK);
}
