// The launcher's entry point: the whole launch, from the environment's initialisation
// to the exit with the interpreter's status.
#include "environment/env_store.h"
#include "launcher/child_control.h"
#include "launcher/command_line.h"
#include "launcher/extract.h"
#include "launcher/init_environment.h"
#include "launcher/payload_source.h"
#include "launcher/update_tidy.h"
#include "message_sink/message_sink.h"
#include "payload/payload.h"
#include "private_dir/cleanup.h"
#include "private_dir/dir_security.h"
#include "private_dir/make_private_dir.h"
#include "private_dir/prune.h"
#include "private_dir/reclaim.h"
#include "private_dir/run_record.h"
#include "private_file/retry_budget.h"
#include "self_location/self_location.h"

#include <windows.h>

#include <errno.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char interpreter_failed[] = "%s: extraction of %s (custom Perl interpreter) failed (errno=%i)\n";
constexpr const char extraction_failed[] = "%s: extraction of %s failed (errno=%i)\n";

// A fatal failure once the private directory is chosen. What this run made for itself
// goes first, by the rules of the removal after a run: clean mode leaves nothing behind,
// and in a box the message may wait long for the user.
[[noreturn]] void exit_after_failure(const char* private_dir, const char* format, const char* argv0, const char* path,
                                     int error) {
  cleanup_private_dir(private_dir);
  report_messagef(format, argv0, path, error);
  std::exit(255);
}

void publish_arguments(int argc, char** argv) {
  char text[32];
  std::snprintf(text, sizeof text, "%i", argc);
  env_set("QIR_ARGC", text);
  for (int i = 0; i < argc; i++) {
    std::snprintf(text, sizeof text, "QIR_ARGV_%i", i);
    env_unset(text);
    env_set(text, argv[i]);
  }
}

// Any process may then bring a window to the foreground: the interpreter's windows
// would otherwise open behind the console that started the launcher.
void pass_foreground_right() {
  HMODULE user32 = LoadLibraryA("user32");
  if (!user32) return;
  using allow_fn = BOOL(WINAPI*)(DWORD);
  auto allow = reinterpret_cast<allow_fn>(reinterpret_cast<void*>(GetProcAddress(user32, "AllowSetForegroundWindow")));
  if (allow) allow(static_cast<DWORD>(-1));
}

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
intptr_t run_interpreter(const char* interpreter_path, char** args) {
  constexpr int internal_error_attempts = 8;
  retry_pause pause;
  intptr_t status = -1;
  for (int attempt = 1;; attempt++) {
    errno = 0;  // what an earlier call left must not pass for this start's failure
    _doserrno = 0;
    status = _spawnvpe(_P_WAIT, interpreter_path, args, _environ);
    if (status != -1) break;
    if (retry_after(_doserrno, &pause)) continue;
    if (errno != EINVAL || _doserrno != ERROR_INTERNAL_ERROR || attempt >= internal_error_attempts) break;
    Sleep(10 * attempt);
  }
  return status;
}

}  // namespace

int main(int argc, char** argv, char** /*envp*/) {
  init_environment();

  char* private_dir = make_private_dir(argv);
  if (!private_dir) std::exit(255);

  if (create_private_dir(private_dir) != 0 && errno != EEXIST)
    exit_after_failure(private_dir, "%s: creation of private cache subdirectory %s failed (errno= %i)\n", argv[0],
                       private_dir, errno);

  // Located once per launch: cache mode has done it when PATH is set, and its
  // QIR_PROGNAME stands unchanged.
  const char* launcher_path = this_run().launcher_path;
  if (!launcher_path) launcher_path = locate_self(argv[0]);
  const char* name = base_name(launcher_path);

  char* interpreter_path = nullptr;
  extract_result result = extract_file(&qir_payload_table[0], name, private_dir, &interpreter_path, launcher_path);
  if (result == extract_failed) exit_after_failure(private_dir, interpreter_failed, argv[0], interpreter_path, errno);
  bool cold = result == extract_written;

  for (const payload_record* r = &qir_payload_table[1]; r->name; r++) {
    char* written = nullptr;
    result = extract_file(r, r->name, private_dir, &written, nullptr);
    if (result == extract_failed) exit_after_failure(private_dir, extraction_failed, argv[0], written, errno);
    cold = cold || result == extract_written;
  }
  close_payload_source();
  if (cold) reclaim_after_cold_start(private_dir);
  bool interpreter = false;
  if (const char* held = settle_written_files(&interpreter))
    exit_after_failure(private_dir, interpreter ? interpreter_failed : extraction_failed, argv[0], held, errno);
  prune_after_extraction(cold);

  publish_arguments(argc, argv);
  pass_foreground_right();
  env_set("QIR_SPAWNED", "1");

  // _spawnvpe joins its arguments with blanks and no quoting: quote them so that the
  // interpreter's argv equals ours. Without memory for that, hand on ours as it is.
  char** quoted = quote_argv(argc, argv);
  tie_interpreter_to_launcher();
  intptr_t status = run_interpreter(interpreter_path, quoted ? quoted : argv);
  untie_interpreter_descendants();
  prune_after_run();  // after the run: pruning never delays the interpreter's start
  tidy_after_update(launcher_path, argc, argv);

  cleanup_private_dir(private_dir);
  std::exit(static_cast<int>(status));
}
