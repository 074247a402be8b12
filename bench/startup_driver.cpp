// Startup benchmark driver, run under Wine: times CreateProcess + wait of launchers and
// of the floor program side by side, many rounds interleaved (each round in an order of
// its own), and the plain writing of each payload in-process. Prints median,
// mean and minimum of each case, then ratios: each the median of the per-round ratios.
//
//   bench_startup ITERATIONS SCRATCH FLOOR INTERPRETER SMALL_FILES BIG_FILES SET... [EXTRA...]
//
// SMALL_FILES and BIG_FILES are the payload files of the small and big launchers,
// separated by "|". A SET is TAG=SMALL_LAUNCHER|BIG_LAUNCHER: a build to measure (the
// first set is compared with each further one). An EXTRA is +LABEL=LAUNCHER: a further
// warm case of a small-payload launcher. Every launcher runs with a minimal environment
// (TEMP, USERNAME, SystemRoot, PATH): warm ones in a temp root whose cache the warm-up
// runs complete, cold ones in a fresh temp root each round.
#include "bench/bench_timing.h"
#include "bench/plain_write.h"
#include "bench/scratch_dir.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// TEMP as given, and USERNAME, SystemRoot and PATH as the driver has them.
std::string environment_block(const std::string& temp_root) {
  std::string block;
  for (const char* name : {"PATH", "SystemRoot"}) {
    if (const char* v = std::getenv(name)) block.append(std::string(name) + "=" + v).push_back('\0');
  }
  block.append("TEMP=" + temp_root).push_back('\0');
  const char* user = std::getenv("USERNAME");
  block.append(std::string("USERNAME=") + (user ? user : "bench")).push_back('\0');
  block.push_back('\0');
  return block;
}

// Milliseconds from CreateProcess to the end of the wait; NAN when the program did not
// start or did not exit with 0.
double timed_run(const std::string& program, const std::string& command_line, const std::string& env) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null_device();
  PROCESS_INFORMATION pi = {};
  std::vector<char> cmd(command_line.begin(), command_line.end());
  cmd.push_back('\0');
  std::vector<char> block(env.begin(), env.end());
  double start = now_ms();
  if (!CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr, &si, &pi))
    return NAN;
  WaitForSingleObject(pi.hProcess, INFINITE);
  double end = now_ms();
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code == 0 ? end - start : NAN;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// One timed case: a sample per round (NAN when that run failed).
struct series {
  std::string label;
  std::vector<double> ms;
};

std::vector<double> valid(const std::vector<double>& v) {
  std::vector<double> out;
  for (double x : v)
    if (!std::isnan(x)) out.push_back(x);
  return out;
}

double mean(const std::vector<double>& all) {
  std::vector<double> v = valid(all);
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? NAN : s / v.size();
}

int failures(const series& s) { return static_cast<int>(s.ms.size() - valid(s.ms).size()); }

// Median over the rounds of top[i] / (bottom[i] + extra[i]).
double round_ratio(const series& top, const series& bottom, const series* extra = nullptr) {
  std::vector<double> r;
  for (size_t i = 0; i < top.ms.size(); i++) r.push_back(top.ms[i] / (bottom.ms[i] + (extra ? extra->ms[i] : 0.0)));
  return median(r);
}

struct launcher_set {
  std::string tag, small, big;
  series warm_small, warm_big, cold_small, cold_big;
};

struct extra_case {
  std::string exe;
  series warm;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr,
                 "usage: %s ITERATIONS SCRATCH FLOOR INTERPRETER SMALL_FILES BIG_FILES "
                 "TAG=SMALL|BIG... [+LABEL=LAUNCHER...]\n",
                 argv[0]);
    return 2;
  }
  int iterations = std::atoi(argv[1]);
  std::string scratch = argv[2], floor_exe = argv[3], interpreter = argv[4];
  std::vector<plain_file> small_files, big_files;
  if (!load_plain_files(split(argv[5], '|'), &small_files) || !load_plain_files(split(argv[6], '|'), &big_files)) {
    std::fprintf(stderr, "cannot read the payload files\n");
    return 2;
  }
  std::vector<launcher_set> sets;
  std::vector<extra_case> extras;
  for (int i = 7; i < argc; i++) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return 2;
    std::string tag = arg.substr(0, eq), value = arg.substr(eq + 1);
    if (tag[0] == '+') {
      extras.push_back({value, {"warm, small, " + tag.substr(1), {}}});
      continue;
    }
    std::vector<std::string> pair = split(value, '|');
    if (pair.size() != 2) return 2;
    launcher_set s{tag,
                   pair[0],
                   pair[1],
                   {tag + ": warm, small", {}},
                   {tag + ": warm, big", {}},
                   {tag + ": cold, small", {}},
                   {tag + ": cold, big", {}}};
    sets.push_back(s);
  }
  if (sets.empty()) return 2;

  std::string warm_root = scratch + "\\warm";
  CreateDirectoryA(scratch.c_str(), nullptr);
  CreateDirectoryA(warm_root.c_str(), nullptr);
  std::string warm_env = environment_block(warm_root);
  std::string floor_cmd = quoted(floor_exe) + " " + quoted(interpreter);
  std::string floor_user32_cmd = quoted(floor_exe) + " --user32 " + quoted(interpreter);

  // Complete the warm caches and fill the system's file cache first.
  for (int i = 0; i < 3; i++) {
    bool ok = !std::isnan(timed_run(floor_exe, floor_user32_cmd, warm_env));
    for (const launcher_set& s : sets)
      ok = ok && !std::isnan(timed_run(s.small, quoted(s.small), warm_env)) &&
           !std::isnan(timed_run(s.big, quoted(s.big), warm_env));
    for (const extra_case& e : extras) ok = ok && !std::isnan(timed_run(e.exe, quoted(e.exe), warm_env));
    if (!ok) {
      std::fprintf(stderr, "warm-up run failed\n");
      return 1;
    }
  }

  series floor_s{"floor (spawn + wait)", {}}, floor_user32{"floor + user32", {}};
  series write_small{"plain write, small (in-process)", {}}, write_big{"plain write, big (in-process)", {}};
  // Each round runs every case once, in an order shuffled anew (from a fixed seed, so
  // that runs are alike). Turning one order round would keep each case behind the same
  // one, and a case run just after 100 MiB were written pays for their write-back.
  struct step {
    series* s;
    std::string exe, cmd;
    bool cold;
    const std::vector<plain_file>* write;
  };
  std::vector<step> steps;
  steps.push_back({&floor_s, floor_exe, floor_cmd, false, nullptr});
  steps.push_back({&floor_user32, floor_exe, floor_user32_cmd, false, nullptr});
  steps.push_back({&write_small, "", "", false, &small_files});
  steps.push_back({&write_big, "", "", false, &big_files});
  for (launcher_set& s : sets) {
    steps.push_back({&s.warm_small, s.small, quoted(s.small), false, nullptr});
    steps.push_back({&s.warm_big, s.big, quoted(s.big), false, nullptr});
    steps.push_back({&s.cold_small, s.small, quoted(s.small), true, nullptr});
    steps.push_back({&s.cold_big, s.big, quoted(s.big), true, nullptr});
  }
  for (extra_case& e : extras) steps.push_back({&e.warm, e.exe, quoted(e.exe), false, nullptr});

  std::mt19937 shuffler(20261217);
  std::vector<size_t> order(steps.size());
  for (size_t k = 0; k < order.size(); k++) order[k] = k;
  for (int i = 0; i < iterations; i++) {
    std::shuffle(order.begin(), order.end(), shuffler);
    for (size_t k = 0; k < steps.size(); k++) {
      step& st = steps[order[k]];
      std::string fresh = scratch + "\\fresh-" + std::to_string(i) + "-" + std::to_string(k);
      if (st.write) {
        double start = now_ms();
        int rc = plain_write(fresh.c_str(), *st.write);
        st.s->ms.push_back(rc == 0 ? now_ms() - start : NAN);
      } else if (st.cold) {
        CreateDirectoryA(fresh.c_str(), nullptr);
        st.s->ms.push_back(timed_run(st.exe, st.cmd, environment_block(fresh)));
      } else {
        st.s->ms.push_back(timed_run(st.exe, st.cmd, warm_env));
      }
      if (st.write || st.cold) remove_tree(fresh);
    }
  }

  std::printf("startup under Wine: %d rounds, cases interleaved; payload %llu bytes small, %llu bytes big\n",
              iterations, plain_bytes(small_files), plain_bytes(big_files));
  std::printf("%-34s %10s %10s %10s %7s\n", "case", "median ms", "mean ms", "min ms", "failed");
  std::vector<const series*> all{&floor_s, &floor_user32, &write_small, &write_big};
  for (const launcher_set& s : sets)
    for (const series* x : {&s.warm_small, &s.warm_big, &s.cold_small, &s.cold_big}) all.push_back(x);
  for (const extra_case& e : extras) all.push_back(&e.warm);
  int failed = 0;
  for (const series* s : all) {
    std::vector<double> v = valid(s->ms);
    double lo = v.empty() ? NAN : *std::min_element(v.begin(), v.end());
    std::printf("%-34s %10.2f %10.2f %10.2f %7d\n", s->label.c_str(), median(s->ms), mean(s->ms), lo, failures(*s));
    failed += failures(*s);
  }

  std::printf("ratios (median of per-round ratios; floor = floor + user32):\n");
  std::printf("  %-44s %7.3f\n", "floor + user32 / floor", round_ratio(floor_user32, floor_s));
  for (const launcher_set& s : sets) {
    std::printf("  %-44s %7.3f\n", (s.tag + ": warm small / floor").c_str(), round_ratio(s.warm_small, floor_user32));
    std::printf("  %-44s %7.3f\n", (s.tag + ": warm big / warm small").c_str(), round_ratio(s.warm_big, s.warm_small));
    std::printf("  %-44s %7.3f\n", (s.tag + ": cold small / (floor + write small)").c_str(),
                round_ratio(s.cold_small, floor_user32, &write_small));
    std::printf("  %-44s %7.3f\n", (s.tag + ": cold big / (floor + write big)").c_str(),
                round_ratio(s.cold_big, floor_user32, &write_big));
  }
  for (size_t j = 1; j < sets.size(); j++) {
    const launcher_set& a = sets[0];
    const launcher_set& b = sets[j];
    std::string ab = a.tag + " / " + b.tag + ": ";
    std::printf("  %-44s %7.3f\n", (ab + "warm small").c_str(), round_ratio(a.warm_small, b.warm_small));
    std::printf("  %-44s %7.3f\n", (ab + "warm big").c_str(), round_ratio(a.warm_big, b.warm_big));
    std::printf("  %-44s %7.3f\n", (ab + "cold small").c_str(), round_ratio(a.cold_small, b.cold_small));
    std::printf("  %-44s %7.3f\n", (ab + "cold big").c_str(), round_ratio(a.cold_big, b.cold_big));
  }
  for (const extra_case& e : extras) {
    std::printf("  %-44s %7.3f\n", (e.warm.label + " / floor").c_str(), round_ratio(e.warm, floor_user32));
    std::printf("  %-44s %7.3f\n", (e.warm.label + " / " + sets[0].warm_small.label).c_str(),
                round_ratio(e.warm, sets[0].warm_small));
  }
  return failed ? 1 : 0;
}
