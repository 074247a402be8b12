// Probe interpreter for the end-to-end tests: reports what the launcher handed it,
// performs PROBE_ACTIONS, prints one line on each stream and exits with PROBE_EXIT.
#include "tests/probe/probe.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], probe_hold_flag) == 0) return holder_main(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], probe_sleeper_flag) == 0) {
    Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
    return 0;
  }

  // Binary streams: a test compares the bytes, so no "\r" may be added.
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);

  if (const char* report = std::getenv("PROBE_REPORT"); report && *report) {
    if (!write_probe_report(report, argc, argv)) std::fprintf(stderr, "probe: cannot write report %s\n", report);
  }

  if (const char* actions = std::getenv("PROBE_ACTIONS"); actions && *actions) {
    const char* temp = std::getenv("QIR_TEMP");
    run_probe_actions(actions, temp ? temp : ".");
  }

  std::fputs("probe out\n", stdout);
  std::fflush(stdout);
  std::fputs("probe err\n", stderr);
  std::fflush(stderr);

  unsigned long status = 0;
  if (const char* text = std::getenv("PROBE_EXIT"); text && *text) status = std::strtoul(text, nullptr, 10);
  return static_cast<int>(status);
}
