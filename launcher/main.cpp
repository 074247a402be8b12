// The launcher's entry point: the whole launch, from the environment's initialisation
// to the exit with the interpreter's status.
#include "environment/env_store.h"
#include "launcher/child_control.h"
#include "launcher/command_line.h"
#include "launcher/extract.h"
#include "launcher/heal.h"
#include "launcher/init_environment.h"
#include "launcher/interpreter_start.h"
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
#include "self_location/self_location.h"
#include "trace/trace.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <errno.h>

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

// Writes the payload's files into the private directory, the interpreter first under
// name; whether any was written (a cold start). A failure ends the run.
bool write_payload(const char* private_dir, const char* name, const char* launcher_path, const char* argv0,
                   char** interpreter_path) {
  extract_result result = extract_file(&qir_payload_table[0], name, private_dir, interpreter_path, launcher_path);
  if (result == extract_failed) exit_after_failure(private_dir, interpreter_failed, argv0, *interpreter_path, errno);
  bool cold = result == extract_written;
  for (const payload_record* r = &qir_payload_table[1]; r->name; r++) {
    char* written = nullptr;
    result = extract_file(r, r->name, private_dir, &written, nullptr);
    if (result == extract_failed) exit_after_failure(private_dir, extraction_failed, argv0, written, errno);
    cold = cold || result == extract_written;
  }
  return cold;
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

// The interpreter's way to tell that this launcher started it, and not a process of the
// application that found the interpreter under the launcher's name on PATH (the private
// directory is first on it) and handed on this run's variables.
void publish_launcher_id() {
  char text[32];
  std::snprintf(text, sizeof text, "%lu", GetCurrentProcessId());
  env_set("QIR_LAUNCHER_PID", text);
}

// Any process may then bring a window to the foreground: the interpreter's windows
// would otherwise open behind the console that started the launcher.
void pass_foreground_right() {
  HMODULE user32 = LoadLibraryA("user32");
  if (!user32) return;
  using allow_fn = BOOL(WINAPI*)(DWORD);
  auto allow = reinterpret_cast<allow_fn>(reinterpret_cast<void*>(GetProcAddress(user32, "AllowSetForegroundWindow")));
  if (allow) allow(static_cast<DWORD>(-1));
  trace("foreground right passed on");
}

// The interpreter's exit status, after one repair of the payload's files when the start
// failed or ended the way a damaged file makes it (only where the files may be healed):
// what differs from the payload is written anew and the interpreter started once more.
// -1 when it could not be started, *error then telling why.
intptr_t run_with_repair(const char* private_dir, const char* name, const char* launcher_path,
                         const char* interpreter_path, char** args, DWORD* error) {
  intptr_t status = run_interpreter(interpreter_path, args, error);
  bool damage = status == -1 ? start_error_may_be_damage(*error) && path_units(interpreter_path) < MAX_PATH
                             : exit_status_may_be_damage(status);
  if (!damage) return status;
  if (!private_dir_may_heal()) {
    trace("heal: not in this private directory");
    return status;
  }
  int written = heal_payload_files(private_dir, name, launcher_path);
  close_payload_source();
  bool interpreter = false;
  if (written <= 0 || settle_written_files(&interpreter)) {
    trace("heal: %s", written == 0 ? "nothing differs, the start stands" : "the files cannot be written anew");
    return status;
  }
  trace("heal: %d file(s) written anew, the interpreter started once more", written);
  return run_interpreter(interpreter_path, args, error);
}

}  // namespace

int main(int argc, char** argv, char** /*envp*/) {
  trace("launcher %s: %d argument(s)", argc > 0 ? argv[0] : "", argc);
  init_environment();

  char* private_dir = make_private_dir(argv, qir_payload_table);
  if (!private_dir) std::exit(255);

  if (create_private_dir(private_dir) != 0 && errno != EEXIST)
    exit_after_failure(private_dir, "%s: creation of private cache subdirectory %s failed (errno= %i)\n", argv[0],
                       private_dir, errno);

  // Located once per launch: cache mode has done it, and its QIR_PROGNAME stands
  // unchanged.
  const char* launcher_path = this_run().launcher_path;
  if (!launcher_path) launcher_path = locate_self(argv[0]);
  const char* name = base_name(launcher_path);

  char* interpreter_path = nullptr;
  bool cold = false;
  if (this_run().installed)  // found complete; read-only, nothing is written
    interpreter_path = payload_file_path(private_dir, name);
  else
    cold = write_payload(private_dir, name, launcher_path, argv[0], &interpreter_path);
  close_payload_source();
  if (cold) reclaim_after_cold_start(private_dir);
  bool interpreter = false;
  if (const char* held = settle_written_files(&interpreter))
    exit_after_failure(private_dir, interpreter ? interpreter_failed : extraction_failed, argv[0], held, errno);
  prune_after_extraction(cold);

  publish_arguments(argc, argv);
  publish_launcher_id();
  pass_foreground_right();
  env_set("QIR_SPAWNED", "1");

  // _spawnvpe joins its arguments with blanks and no quoting: quote them so that the
  // interpreter's argv equals ours. Without memory for that, hand on ours as it is.
  char** quoted = quote_argv(argc, argv);
  tie_interpreter_to_launcher();
  DWORD start_error = 0;
  intptr_t status = run_with_repair(private_dir, name, launcher_path, interpreter_path, quoted ? quoted : argv,
                                    &start_error);
  untie_interpreter_descendants();
  prune_after_run();  // after the run: pruning never delays the interpreter's start
  tidy_after_update(launcher_path, argc, argv);

  cleanup_private_dir(private_dir);
  // Said last, as the fatal failures are: in a box the message may wait long.
  if (status == -1) report_start_failure(argv[0], interpreter_path, start_error);
  trace("exit with status %lu", static_cast<unsigned long>(status));
  std::exit(static_cast<int>(status));
}
