// The reference application host: record 0 of the default launcher's payload. It finds
// the application archive that the launcher was packed with (or the ".qir" archive it
// was given), and runs the archive's main.lua with Lua 5.4 from lua54.dll.
#include <cstdio>
#include <cstdlib>

#include "formats/archive_argument.h"
#include "host/archive/qirzip.h"
#include "host/error_report.h"
#include "host/launch_env.h"
#include "host/lua_app.h"
#include "host/relay.h"
#include "message_sink/message_sink.h"
#include "trace/trace.h"
#include "win/console_utf8.h"

namespace {

const char* lookup(const char* name) { return getenv(name); }

// Messages begin with the program's own file name, as typed, without its folder.
const char* message_prefix() {
  const char* argv0 = getenv("QIR_ARGV_0");
  if (!argv0 || !*argv0) return "qirhost";
  const char* name = argv0;
  for (const char* p = argv0; *p; p++)
    if (*p == '\\' || *p == '/') name = p + 1;
  return *name ? name : argv0;
}

}  // namespace

int main() {
  const char* me = message_prefix();
  trace("host: started");
  // Before anything of the run is read, and before the console is changed: the launcher
  // started in its place does both itself.
  if (started_by_another_process(lookup)) return relay_to_launcher(lookup, me);
  use_utf8_console();
  char error[2048];
  launch_info info;
  if (read_launch_info(lookup, &info, error, sizeof error) != 0) {
    report_utf8f("%s: %s\n", me, error);
    return 1;
  }
  qz_archive* archive = qz_open(info.archive_file.c_str(), info.whole_file, error, sizeof error);
  if (!archive) {
    trace("host: archive in %s: %s", info.archive_file.c_str(), error);
    // The stock launcher started without an archive to run: also how it is used (one
    // message, so that a program without a console shows one box).
    if (!info.whole_file && runs_qir_archive(info.archive_file.c_str(), "APP.qir"))
      report_utf8f("%s: %s\n%s: usage: qirl.exe APP.qir [ARGS...] runs the application archive APP.qir, which "
                   "qirpack --archive -o APP.qir INPUT... writes\n",
                   me, error, me);
    else
      report_utf8f("%s: %s\n", me, error);
    return 1;
  }
  trace("host: archive in %s opened (%s)", info.archive_file.c_str(),
        info.whole_file ? "a .qir archive" : "after the launcher's image");
  if (!qz_contains(archive, "main.lua")) {
    report_utf8f("%s: no main.lua at the root of the application archive in %s\n", me, info.archive_file.c_str());
    qz_close(archive);
    return 1;
  }
  int status = run_application(archive, info, me);
  qz_close(archive);
  return status;
}
