// Startup benchmark driver, run under Wine: times CreateProcess + wait of the launcher
// (warm, with and without a trailer; cold) and of the floor program side by side, many
// rounds interleaved, and the plain writing of the payload in-process. Prints median and
// mean of each and the ratios to the floor.
//
//   bench_startup ITERATIONS SCRATCH_DIR FLOOR_EXE INTERPRETER_EXE TRAILER_LAUNCHER PLAIN_LAUNCHER
#include "bench/plain_write.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double ticks_per_ms() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(f.QuadPart) / 1000.0;
}

double now_ticks() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart);
}

// The driver's own environment without QIR_ and PROBE_ variables, plus the temp root.
std::string environment_block(const std::string& temp_root) {
  std::string block;
  char* env = GetEnvironmentStringsA();
  for (const char* e = env; *e; e += std::strlen(e) + 1) {
    if (_strnicmp(e, "QIR_", 4) == 0 || _strnicmp(e, "PROBE_", 6) == 0) continue;
    block.append(e).push_back('\0');
  }
  FreeEnvironmentStringsA(env);
  block.append("QIR_GLOBAL_TMPDIR=" + temp_root).push_back('\0');
  block.push_back('\0');
  return block;
}

// The children's standard streams: the interpreter prints a line on each, which would
// otherwise cost console output in every sample.
HANDLE null_device() {
  static HANDLE nul = [] {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
  }();
  return nul;
}

// Milliseconds from CreateProcess to the end of the wait; -1 when the program did not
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
  double start = now_ticks();
  if (!CreateProcessA(program.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr, &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  double end = now_ticks();
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code == 0 ? (end - start) / ticks_per_ms() : -1;
}

void remove_tree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = dir + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(path);
      else {
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(path.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

struct series {
  const char* label;
  std::vector<double> ms;
  int failures = 0;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / v.size();
}

void add(series* s, double ms) {
  if (ms < 0) s->failures++;
  else s->ms.push_back(ms);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) {
    std::fprintf(stderr,
                 "usage: %s ITERATIONS SCRATCH FLOOR INTERPRETER TRAILER_LAUNCHER PLAIN_LAUNCHER "
                 "[SIGNED_TRAILER_LAUNCHER]\n",
                 argv[0]);
    return 2;
  }
  int iterations = std::atoi(argv[1]);
  std::string scratch = argv[2], floor_exe = argv[3], interpreter = argv[4];
  std::string trailer_launcher = argv[5], plain_launcher = argv[6];
  // The trailer launcher signed: its trailer stands in front of a certificate table.
  std::string signed_launcher = argc == 8 ? argv[7] : "";

  std::string warm_root = scratch + "\\warm";
  CreateDirectoryA(scratch.c_str(), nullptr);
  CreateDirectoryA(warm_root.c_str(), nullptr);
  std::string warm_env = environment_block(warm_root);
  std::string floor_cmd = quoted(floor_exe) + " " + quoted(interpreter);
  std::string floor_user32_cmd = quoted(floor_exe) + " --user32 " + quoted(interpreter);

  // Fill the warm cache and the system's file cache first.
  for (int i = 0; i < 3; i++) {
    if (timed_run(trailer_launcher, quoted(trailer_launcher), warm_env) < 0 ||
        timed_run(plain_launcher, quoted(plain_launcher), warm_env) < 0 ||
        timed_run(floor_exe, floor_cmd, warm_env) < 0 ||
        (!signed_launcher.empty() &&
         timed_run(signed_launcher, quoted(signed_launcher), warm_env) < 0)) {
      std::fprintf(stderr, "warm-up run failed\n");
      return 1;
    }
  }

  series floor_s{"floor (spawn + wait)", {}}, warm_trailer{"warm, trailer", {}},
      warm_digest{"warm, no trailer", {}}, cold{"cold, trailer", {}}, write_s{"plain write (in-process)", {}},
      floor_user32{"floor + user32 step", {}}, warm_signed{"warm, signed, trailer", {}};
  int cases = signed_launcher.empty() ? 6 : 7;
  for (int i = 0; i < iterations; i++) {
    std::string cold_root = scratch + "\\cold-" + std::to_string(i);
    CreateDirectoryA(cold_root.c_str(), nullptr);
    std::string cold_env = environment_block(cold_root);
    std::string write_dir = scratch + "\\write-" + std::to_string(i);

    // The order rotates so that no case always follows the same one.
    for (int k = 0; k < cases; k++) {
      switch ((i + k) % cases) {
        case 0: add(&floor_s, timed_run(floor_exe, floor_cmd, warm_env)); break;
        case 1: add(&warm_trailer, timed_run(trailer_launcher, quoted(trailer_launcher), warm_env)); break;
        case 2: add(&warm_digest, timed_run(plain_launcher, quoted(plain_launcher), warm_env)); break;
        case 3: add(&cold, timed_run(trailer_launcher, quoted(trailer_launcher), cold_env)); break;
        case 5: add(&floor_user32, timed_run(floor_exe, floor_user32_cmd, warm_env)); break;
        case 6: add(&warm_signed, timed_run(signed_launcher, quoted(signed_launcher), warm_env)); break;
        case 4: {
          double start = now_ticks();
          int rc = plain_write_payload(write_dir.c_str());
          add(&write_s, rc == 0 ? (now_ticks() - start) / ticks_per_ms() : -1);
          break;
        }
      }
    }
    remove_tree(cold_root);
    remove_tree(write_dir);
  }

  std::printf("startup under Wine: %d iterations each, interleaved; payload %llu bytes\n", iterations,
              payload_bytes());
  std::printf("%-28s %10s %10s %10s %8s\n", "case", "median ms", "mean ms", "min ms", "failed");
  for (const series* s : {&floor_s, &floor_user32, &warm_trailer, &warm_signed, &warm_digest, &cold, &write_s}) {
    if (s == &warm_signed && signed_launcher.empty()) continue;
    double lo = s->ms.empty() ? 0 : *std::min_element(s->ms.begin(), s->ms.end());
    std::printf("%-28s %10.2f %10.2f %10.2f %8d\n", s->label, median(s->ms), mean(s->ms), lo, s->failures);
  }
  double fm = median(floor_s.ms), fa = mean(floor_s.ms);
  double wm = median(write_s.ms), wa = mean(write_s.ms);
  std::printf("ratios (median / mean):\n");
  std::printf("  warm, trailer    / floor           %6.3f / %6.3f   (target <= 1.05)\n",
              median(warm_trailer.ms) / fm, mean(warm_trailer.ms) / fa);
  if (!signed_launcher.empty())
    std::printf("  warm, signed     / warm, trailer   %6.3f / %6.3f\n",
                median(warm_signed.ms) / median(warm_trailer.ms), mean(warm_signed.ms) / mean(warm_trailer.ms));
  std::printf("  warm, no trailer / floor           %6.3f / %6.3f\n", median(warm_digest.ms) / fm,
              mean(warm_digest.ms) / fa);
  std::printf("  cold             / floor           %6.3f / %6.3f\n", median(cold.ms) / fm, mean(cold.ms) / fa);
  std::printf("  floor + user32   / floor           %6.3f / %6.3f   (the foreground step alone)\n",
              median(floor_user32.ms) / fm, mean(floor_user32.ms) / fa);
  std::printf("  warm, trailer    / floor + user32  %6.3f / %6.3f\n", median(warm_trailer.ms) / median(floor_user32.ms),
              mean(warm_trailer.ms) / mean(floor_user32.ms));
  std::printf("  cold / (floor + plain write)       %6.3f / %6.3f   (target <= 1.15)\n",
              median(cold.ms) / (fm + wm), mean(cold.ms) / (fa + wa));
  std::printf("  cold / (floor + user32 + write)    %6.3f / %6.3f\n",
              median(cold.ms) / (median(floor_user32.ms) + wm), mean(cold.ms) / (mean(floor_user32.ms) + wa));
  int failed = floor_user32.failures + floor_s.failures + warm_trailer.failures + warm_digest.failures + cold.failures + write_s.failures +
               warm_signed.failures;
  return failed ? 1 : 0;
}
