// Start-up of a packed application against lua.exe on its unpacked files, run under
// Wine: times CreateProcess + wait of each case, all cases in every round, the order
// turned round every other round (A B C D, then D C B A), so that no case always runs
// after the same one. Prints median, mean and minimum of each case, then each case
// against the reference case (the median of the per-round ratios).
//
//   bench_app_start ROUNDS REFERENCE_LABEL LABEL=COMMAND_LINE...
//
// Each COMMAND_LINE starts with the program, which CreateProcess looks for as a command
// line gives it. Every case runs with the driver's environment and current directory,
// its standard streams on NUL; its exit status must be the same in every run (the
// status of its first run).
#include "bench/bench_timing.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Milliseconds from CreateProcess to the end of the wait, and the exit status; NAN when
// the program did not start.
double timed_run(const std::string& command_line, DWORD* status) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null_device();
  PROCESS_INFORMATION pi = {};
  std::vector<char> cmd(command_line.begin(), command_line.end());
  cmd.push_back('\0');
  double start = now_ms();
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return NAN;
  WaitForSingleObject(pi.hProcess, INFINITE);
  double end = now_ms();
  GetExitCodeProcess(pi.hProcess, status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return end - start;
}

struct bench_case {
  std::string label, command_line;
  DWORD status = 0;
  std::vector<double> ms;
  int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS REFERENCE_LABEL LABEL=COMMAND_LINE...\n", argv[0]);
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  std::string reference = argv[2];
  std::vector<bench_case> cases;
  for (int i = 3; i < argc; i++) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    cases.push_back(bench_case{arg.substr(0, eq), arg.substr(eq + 1), 0, {}, 0});
  }
  const bench_case* ref = nullptr;
  for (const bench_case& c : cases)
    if (c.label == reference) ref = &c;
  if (!ref) {
    std::fprintf(stderr, "no case labelled %s\n", reference.c_str());
    return 2;
  }
  // Warm-up: caches filled, files in the system's cache, each case's status taken.
  for (int i = 0; i < 3; i++)
    for (bench_case& c : cases)
      if (std::isnan(timed_run(c.command_line, &c.status))) {
        std::fprintf(stderr, "cannot run %s\n", c.command_line.c_str());
        return 1;
      }
  for (int r = 0; r < rounds; r++) {
    for (size_t k = 0; k < cases.size(); k++) {
      bench_case& c = cases[r % 2 ? cases.size() - 1 - k : k];
      DWORD status = 0;
      double ms = timed_run(c.command_line, &status);
      if (status != c.status) {
        ms = NAN;
        c.failures++;
      }
      c.ms.push_back(ms);
    }
  }
  std::printf("%d rounds, cases in turn, the order turned round every other round\n", rounds);
  std::printf("%-28s %10s %10s %10s %7s %7s\n", "case", "median ms", "mean ms", "min ms", "status", "failed");
  for (const bench_case& c : cases) {
    double sum = 0, lo = INFINITY;
    int n = 0;
    for (double x : c.ms)
      if (!std::isnan(x)) sum += x, lo = std::min(lo, x), n++;
    std::printf("%-28s %10.2f %10.2f %10.2f %7lu %7d\n", c.label.c_str(), median(c.ms), n ? sum / n : NAN, lo,
                static_cast<unsigned long>(c.status), c.failures);
  }
  std::printf("ratios to %s (median of per-round ratios):\n", reference.c_str());
  int failed = 0;
  for (const bench_case& c : cases) {
    failed += c.failures;
    if (&c == ref) continue;
    std::vector<double> r;
    for (size_t i = 0; i < c.ms.size(); i++) r.push_back(c.ms[i] / ref->ms[i]);
    std::printf("  %-40s %7.3f\n", (c.label + " / " + reference).c_str(), median(r));
  }
  return failed ? 1 : 0;
}
