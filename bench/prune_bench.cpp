// Cost of cache pruning under Wine, launcher builds side by side: warm starts (with the
// cache's last-use time fresh, and stale so that it is refreshed), cold starts in an
// empty base, and cold starts in a base with old caches to remove. Each sample is the
// time from CreateProcess to the interpreter's start (the probe sets an event) and to
// the launcher's exit. Builds run interleaved, in an order that rotates per round; the
// figures are medians and the median of the per-round ratios to the first build.
//
//   prune_bench ROUNDS SCRATCH LABEL=PROBE_LAUNCHER [LABEL=PROBE_LAUNCHER...]
#include "bench/scratch_dir.h"
#include "formats/archive_trailer.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Milliseconds per counter tick, asked for on every call: at 10,000,000 ticks a second this is
// 0.0001.
double tick_ms() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 / static_cast<double>(f.QuadPart);
}

double now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * tick_ms();
}

// The whole file goes into bytes, which are cleared first; this returns false only when the file
// cannot be opened.
bool read_all(const std::string& path, std::string* bytes) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[65536];
  size_t n;
  bytes->clear();
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->append(buf, n);
  std::fclose(f);
  return true;
}

bool write_all(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Both the write and the close must succeed, and the file is closed even when the write fell
  // short.
  return std::fclose(f) == 0 && ok;
}

// The launcher with an archive and a trailer naming the cache.
bool write_version(const std::string& launcher, const std::string& path, const std::string& name) {
  std::string bytes;
  if (!read_all(launcher, &bytes)) return false;
  std::string archive = "benchmark archive";
  char cache_name[trailer_cache_name_size];
  // The name is filled out with underscores to exactly trailer_cache_name_size bytes, and only
  // those bytes are copied, with no terminating NUL.
  std::string padded = name + std::string(trailer_cache_name_size - name.size(), '_');
  std::memcpy(cache_name, padded.data(), trailer_cache_name_size);
  uint8_t trailer[trailer_size];
  // The size passed covers the archive text plus trailer_counted_size. The trailer then goes after
  // the archive, at the very end of the file.
  write_trailer(cache_name, static_cast<uint32_t>(archive.size() + trailer_counted_size), trailer);
  bytes += archive;
  bytes.append(reinterpret_cast<const char*>(trailer), trailer_size);
  return write_all(path, bytes);
}

// Sets the creation, access and write times of a file or directory to days before now.
// FILE_FLAG_BACKUP_SEMANTICS lets CreateFileA open a directory.
bool set_age(const std::string& path, int days) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  ULARGE_INTEGER u{{t.dwLowDateTime, t.dwHighDateTime}};
  // FILETIME counts 100 ns units, so a day is 86,400 s × 10,000,000 = 864,000,000,000 units, and 2
  // days subtract 1,728,000,000,000.
  u.QuadPart -= static_cast<unsigned long long>(days) * 864000000000ull;
  FILETIME then{u.LowPart, u.HighPart};
  bool ok = SetFileTime(h, &then, &then, &then) != 0;
  CloseHandle(h);
  return ok;
}

// A cache directory: copies of the payload files in from (or one small file), the
// maker's record, last used days ago.
void plant(const std::string& dir, const std::string& from, const std::string& program, int days) {
  CreateDirectoryA(dir.c_str(), nullptr);
  if (!from.empty()) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((from + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        // Only regular files whose names do not start with a dot are copied, so the source's own
        // .qir-program record stays behind and is written anew below.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && fd.cFileName[0] != '.')
          CopyFileA((from + "\\" + fd.cFileName).c_str(), (dir + "\\" + fd.cFileName).c_str(), FALSE);
      } while (FindNextFileA(h, &fd));
      FindClose(h);
    }
  } else {
    // Without a source, the cache holds one five-byte file.
    write_all(dir + "\\tool.exe", "small");
  }
  write_all(dir + "\\.qir-program", program + "\n");
  // The directory is aged last, because writing files into it updates its times.
  set_age(dir, days);
}

// The driver's variables are copied minus any that start with QIR_ or PROBE_ in any case. The root
// is then added as QIR_GLOBAL_TMPDIR, and PROBE_ACTIONS names the event.
std::string environment_block(const std::string& root, const std::string& event) {
  std::string block;
  char* env = GetEnvironmentStringsA();
  for (const char* e = env; *e; e += std::strlen(e) + 1) {
    if (_strnicmp(e, "QIR_", 4) == 0 || _strnicmp(e, "PROBE_", 6) == 0) continue;
    block.append(e).push_back('\0');
  }
  FreeEnvironmentStringsA(env);
  block.append("QIR_GLOBAL_TMPDIR=" + root).push_back('\0');
  block.append("PROBE_ACTIONS=ready:" + event).push_back('\0');
  // A second NUL after the last variable ends the block.
  block.push_back('\0');
  return block;
}

struct sample {
  // Both values are milliseconds from the start. ready stays -1 when the event was not reached,
  // and exit stays -1 when the run did not end with status 0.
  double ready = -1, exit = -1;
};

sample timed_run(const std::string& program, const std::string& root) {
  static HANDLE nul = [] {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       0, nullptr);
  }();
  static int serial = 0;
  // The process id and a serial make each event name unique across calls and across drivers that
  // run at once.
  std::string event_name = "prune-bench-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(serial++);
  // The event is manual-reset and starts unset, so the child's signal stays visible to the wait
  // below.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, event_name.c_str());
  std::string env = environment_block(root, event_name);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi = {};
  std::string cmd = "\"" + program + "\"";
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  std::vector<char> block(env.begin(), env.end());
  sample s;
  double start = now();
  // Inheriting handles is what lets the child use the NUL handle for its streams.
  if (CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, block.data(), nullptr, &si, &pi)) {
    HANDLE both[2] = {event, pi.hProcess};
    // ready counts only when the wait ends on the event. If the process exits first or 60 s pass,
    // ready stays -1.
    if (WaitForMultipleObjects(2, both, FALSE, 60000) == WAIT_OBJECT_0) s.ready = now() - start;
    WaitForSingleObject(pi.hProcess, 60000);
    double end = now() - start;
    // A timed-out wait leaves the process running, so GetExitCodeProcess reports STILL_ACTIVE
    // rather than 0. The initial 1 stands when the query fails.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    if (code == 0) s.exit = end;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(event);
  return s;
}

double median(std::vector<double> v) {
  // An empty series gives 0 here, and that is what a case with no successful run prints.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct build {
  // app is the packed copy of the launcher inside dir. warm_root is its lasting temp root, and
  // warm_cache is the cache directory the warm runs made there.
  std::string label, launcher, dir, app, warm_root, warm_cache;
};

enum kind { warm, warm_stale, cold_empty, cold_with_old, kinds };
const char* kind_names[] = {"warm", "warm, last use 2 days old", "cold, empty base", "cold, 3+5 caches to remove"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROUNDS SCRATCH LABEL=PROBE_LAUNCHER...\n", argv[0]);
    return 2;
  }
  int rounds = std::atoi(argv[1]);
  std::string scratch = argv[2];
  CreateDirectoryA(scratch.c_str(), nullptr);
  std::vector<build> builds;
  for (int i = 3; i < argc; i++) {
    const char* eq = std::strchr(argv[i], '=');
    if (!eq) return 2;
    build b;
    b.label.assign(argv[i], static_cast<size_t>(eq - argv[i]));
    b.launcher = eq + 1;
    b.dir = scratch + "\\" + b.label;
    CreateDirectoryA(b.dir.c_str(), nullptr);
    b.app = b.dir + "\\tool.exe";
    // Every build's copy names the same cache, "prune-bench-new", so all builds meet the same
    // layout.
    if (!write_version(b.launcher, b.app, "prune-bench-new")) {
      std::fprintf(stderr, "cannot read %s\n", b.launcher.c_str());
      return 1;
    }
    b.warm_root = b.dir + "\\warm";
    CreateDirectoryA(b.warm_root.c_str(), nullptr);
    // Three untimed runs create the warm cache in warm_root.
    for (int k = 0; k < 3; k++) timed_run(b.app, b.warm_root);
    char tag[64] = "";
    // The base's name: the one directory the warm runs made.
    WIN32_FIND_DATAA fd;
    // Only the first qir-* entry is taken. When there is none, the runs made no base and the
    // driver stops.
    HANDLE h = FindFirstFileA((b.warm_root + "\\qir-*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return 1;
    std::snprintf(tag, sizeof tag, "%s", fd.cFileName);
    FindClose(h);
    // 15 is the length of "prune-bench-new", so the underscores pad the name to 40 characters.
    b.warm_cache = b.warm_root + "\\" + tag + "\\cache-prune-bench-new" + std::string(40 - 15, '_');
    builds.push_back(b);
  }

  // samples[kind][build] ready / exit
  std::vector<std::vector<std::vector<sample>>> samples(kinds, std::vector<std::vector<sample>>(builds.size()));
  // order advances after every kind, not only after every round, so the build that runs first also
  // changes from kind to kind.
  int order = 0;
  for (int r = 0; r < rounds; r++) {
    for (int k = 0; k < kinds; k++) {
      for (size_t j = 0; j < builds.size(); j++) {
        const build& b = builds[(j + order) % builds.size()];
        // bi is the build's real index, so samples stay filed by build whatever the rotation.
        size_t bi = (j + order) % builds.size();
        // Each round and kind gets its own root; the warm kinds never create or use it.
        std::string root = b.dir + "\\cold-" + std::to_string(r) + "-" + std::to_string(k);
        sample s;
        switch (k) {
          case warm:
            s = timed_run(b.app, b.warm_root);
            break;
          case warm_stale:
            // Backdating the cache by 2 days makes this run meet a stale last-use time.
            set_age(b.warm_cache, 2);
            s = timed_run(b.app, b.warm_root);
            break;
          case cold_empty:
            CreateDirectoryA(root.c_str(), nullptr);
            s = timed_run(b.app, root);
            break;
          case cold_with_old: {
            CreateDirectoryA(root.c_str(), nullptr);
            // The slice of warm_cache between warm_root and its last backslash is the base
            // directory the warm runs made. The planted caches therefore sit under the same name
            // inside the cold root.
            std::string base = root +
                               b.warm_cache.substr(b.warm_root.size(), b.warm_cache.rfind('\\') - b.warm_root.size());
            CreateDirectoryA(base.c_str(), nullptr);
            // Three caches recorded for this same app, one day old, are copied from the warm
            // cache.
            for (int v = 0; v < 3; v++)
              plant(base + "\\cache-same-path-old-" + std::to_string(v), b.warm_cache, b.app, 1);
            // Five caches of programs under Z:\gone, 60 days old.
            for (int v = 0; v < 5; v++)
              plant(base + "\\cache-unused-" + std::to_string(v), b.warm_cache,
                    "Z:\\gone\\x" + std::to_string(v) + ".exe", 60);
            // Twenty small caches of other programs, one day old; the kind's label counts only the
            // 3 + 5 above.
            for (int v = 0; v < 20; v++)
              plant(base + "\\cache-recent-other-" + std::to_string(v), "", "Z:\\other\\x" + std::to_string(v) + ".exe",
                    1);
            s = timed_run(b.app, root);
            break;
          }
        }
        samples[k][bi].push_back(s);
        // Each cold root, planted caches included, is removed right after its sample.
        if (k >= cold_empty) remove_tree(root);
      }
      order++;
    }
  }

  std::printf("prune benchmark under Wine: %d rounds, builds interleaved in rotating order\n", rounds);
  std::printf("%-30s %-10s %12s %12s %14s %14s %7s\n", "case", "build", "ready ms", "exit ms", "ready ratio",
              "exit ratio", "failed");
  int failed_total = 0;
  for (int k = 0; k < kinds; k++) {
    for (size_t bi = 0; bi < builds.size(); bi++) {
      std::vector<double> ready, exit_ms, ready_ratio, exit_ratio;
      int failed = 0;
      for (size_t r = 0; r < samples[k][bi].size(); r++) {
        const sample& s = samples[k][bi][r];
        // Each sample is paired with the first build's sample of the same round and kind.
        const sample& base = samples[k][0][r];
        // A sample that missed either point counts as failed and enters neither the medians nor
        // the ratios.
        if (s.ready < 0 || s.exit < 0) {
          failed++;
          continue;
        }
        ready.push_back(s.ready);
        exit_ms.push_back(s.exit);
        // A ratio is taken only when the first build's sample of that round succeeded as well.
        if (base.ready > 0 && base.exit > 0) {
          ready_ratio.push_back(s.ready / base.ready);
          exit_ratio.push_back(s.exit / base.exit);
        }
      }
      failed_total += failed;
      std::printf("%-30s %-10s %12.2f %12.2f %14.3f %14.3f %7d\n", kind_names[k], builds[bi].label.c_str(),
                  median(ready), median(exit_ms), median(ready_ratio), median(exit_ratio), failed);
    }
  }
  for (const build& b : builds) remove_tree(b.dir);
  return failed_total ? 1 : 0;
}
