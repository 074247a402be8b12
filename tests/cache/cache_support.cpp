/*
 * Builds on the harness to run launchers and check their caches. expected_cache reads the probe
 * payload and the launcher, and gives the interpreter the launcher's file name and subsystem
 * bytes; cache_differences then compares a cache directory with that list. launcher_env and
 * base_dir_of agree on the test user and the temp root, so the base directory of a run can be
 * found. run_launcher clears the report file named in the environment before the run and reads it
 * afterwards. fixture_sha1 parses the recorded sums once into a static map.
 */
#include "tests/cache/cache_support.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

const char* const test_user = "cachetester";

// A leading slash gets a drive prefix: "/tmp/fx" becomes "Z:\tmp\fx"; a relative path only has its
// separators swapped.
std::string windows_path(const std::string& unix_path) {
  std::string p = unix_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  if (!p.empty() && p[0] == '\\') p = "Z:" + p;
  return p;
}

std::string file_name(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string scratch(const std::string& label) { return fresh_dir("cachetest-" + label); }

std::string join(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

// USERNAME is set to test_user, the user whose tag base_dir_of uses, and QIR_GLOBAL_TMPDIR makes
// temp_root the root under which that base directory lands.
std::vector<std::string> launcher_env(const std::string& report, const std::string& temp_root) {
  std::vector<std::string> env = base_env(report);
  env_drop(&env, "USER");
  env_put(&env, "USERNAME", test_user);
  env_put(&env, "PATH", "C:\\windows\\system32;C:\\windows");
  env_put(&env, "QIR_GLOBAL_TMPDIR", temp_root);
  return env;
}

std::string base_dir_of(const std::string& temp_root) { return join(temp_root, "qir-" + user_tag(test_user)); }

bool write_subsystem_in_file(const std::string& path, uint16_t value) {
  std::string bytes;
  if (!read_file(path, &bytes)) return false;
  // The file is read whole only to locate the field; a negative offset fails the call.
  long at = subsystem_offset(bytes);
  if (at < 0) return false;
  // Changed in place through a handle, so that the file keeps its size and identity.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // Little-endian, as PE fields are stored: the value 2 becomes the bytes 02 00.
  unsigned char field[2] = {static_cast<unsigned char>(value & 0xff), static_cast<unsigned char>(value >> 8)};
  DWORD done = 0;
  // SetFilePointer returns the new position, so equality with at confirms the seek; the handle is
  // closed either way.
  bool ok = SetFilePointer(h, at, nullptr, FILE_BEGIN) == static_cast<DWORD>(at) &&
            WriteFile(h, field, 2, &done, nullptr) && done == 2;
  return CloseHandle(h) && ok;
}

std::vector<cache_file> expected_cache(const std::string& launcher_path) {
  return expected_cache(launcher_path, probe_payload().at(0));
}

std::string stress_launcher() { return artefact("tests/cache/qirl_cache_stress.exe"); }
std::string stress_interpreter() { return artefact("tests/cache/probe-large.exe"); }

std::vector<cache_file> expected_cache(const std::string& launcher_path, const std::string& interpreter) {
  std::vector<cache_file> files;
  std::vector<std::string> payload = probe_payload();
  payload.at(0) = interpreter;
  std::vector<std::string> names = probe_library_names();
  std::string launcher;
  if (payload.empty() || !read_file(launcher_path, &launcher)) return files;
  for (size_t i = 0; i < payload.size(); i++) {
    cache_file f;
    // The interpreter takes the launcher's file name; library names are indexed one lower than the
    // payload.
    f.name = i == 0 ? file_name(launcher_path) : names.at(i - 1);
    // One unreadable payload file empties the result, which cache_differences reports as a
    // problem.
    if (!read_file(payload[i], &f.bytes)) return {};
    if (i == 0) {
      long at = subsystem_offset(f.bytes);
      long from = subsystem_offset(launcher);
      if (at < 0 || from < 0) return {};
      // The launcher's two subsystem bytes overwrite the interpreter's, each taken at its own
      // file's offset.
      f.bytes.replace(at, 2, launcher, from, 2);
    }
    files.push_back(f);
  }
  return files;
}

std::string cache_differences(const std::string& dir, const std::vector<cache_file>& expected) {
  std::string problems;
  if (expected.empty()) return "no expected files (payload or launcher unreadable)\n";
  std::vector<std::string> names = list_dir(dir);
  for (const cache_file& f : expected) {
    // Case-insensitive; each match is erased, so the names left afterwards are the unexpected
    // entries.
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return _stricmp(n.c_str(), f.name.c_str()) == 0; });
    if (it == names.end()) {
      problems += "missing " + f.name + "\n";
      continue;
    }
    names.erase(it);
    std::string bytes;
    if (!read_file(join(dir, f.name), &bytes)) {
      problems += "unreadable " + f.name + "\n";
    } else if (bytes != f.bytes) {
      // Length of the common prefix: "abcd" against "abXd" gives 2; if one is a prefix of the
      // other, the shorter length.
      size_t at = 0;
      while (at < bytes.size() && at < f.bytes.size() && bytes[at] == f.bytes[at]) at++;
      problems += f.name + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(f.bytes.size()) +
                  ", first difference at " + std::to_string(at) + "\n";
    }
  }
  for (const std::string& extra : names)
    if (extra != ".qir-program") problems += "unexpected " + extra + "\n";  // the maker's record
  return problems;
}

// prefix holds the path relative to the top, so a directory sub yields "sub\" and then "sub\name".
static void walk(const std::string& dir, const std::string& prefix, std::vector<std::string>* out) {
  for (const std::string& name : list_dir(dir)) {
    std::string path = join(dir, name);
    if (is_directory(path)) {
      out->push_back(prefix + name + "\\");
      walk(path, prefix + name + "\\", out);
    } else {
      out->push_back(prefix + name);
    }
  }
}

std::vector<std::string> tree(const std::string& dir) {
  std::vector<std::string> out;
  walk(dir, "", &out);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> part_files(const std::string& dir) {
  std::vector<std::string> parts;
  for (const std::string& p : tree(dir))
    if (p.size() >= 5 && p.compare(p.size() - 5, 5, ".part") == 0) parts.push_back(p);
  return parts;
}

file_stamp stamp_of(const std::string& path) {
  file_stamp s;
  // Every share mode is granted so the stamp can be taken while other handles are open; on failure
  // the stamp stays invalid.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info)) {
    s.valid = true;
    s.write_time = static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32 |
                   info.ftLastWriteTime.dwLowDateTime;
    s.file_id = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  }
  CloseHandle(h);
  return s;
}

bool age_file(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  SYSTEMTIME st = {};
  st.wYear = 2001;
  st.wMonth = 2;
  st.wDay = 3;
  st.wHour = 4;
  FILETIME ft;
  // Only the last-write time changes; the null arguments leave the creation and access times
  // alone.
  bool ok = SystemTimeToFileTime(&st, &ft) && SetFileTime(h, nullptr, nullptr, &ft);
  return CloseHandle(h) && ok;
}

launch run_launcher(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& cwd, const std::string& command_line) {
  launch l;
  run_options options;
  options.env = env;
  options.cwd = cwd;
  options.command_line = command_line;
  std::string report;
  for (const std::string& e : env)
    if (_strnicmp(e.c_str(), "PROBE_REPORT=", 13) == 0) report = e.substr(13);
  // Deleted first, so a run that writes no report is not credited with an earlier one.
  if (!report.empty()) DeleteFileA(report.c_str());
  l.result = run(program, args, options);
  if (!report.empty()) l.report = read_probe_report(report);
  return l;
}

std::string next_report_path(const std::string& dir) {
  static int counter = 0;
  return join(dir, "report-" + std::to_string(++counter) + ".txt");
}

std::string module_dir(const probe_report& report) {
  std::string p = report.module_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  size_t cut = p.find_last_of('\\');
  return cut == std::string::npos ? "" : p.substr(0, cut);
}

bool same_path(const std::string& a, const std::string& b) {
  std::string x = a, y = b;
  std::replace(x.begin(), x.end(), '/', '\\');
  std::replace(y.begin(), y.end(), '/', '\\');
  return _stricmp(x.c_str(), y.c_str()) == 0;
}

static std::string fixture_dir() {
  const char* dir = std::getenv("CACHE_FIXTURES");
  // When CACHE_FIXTURES is unset the directory is empty, and fixture returns a backslash followed
  // by the name.
  return dir ? windows_path(dir) : std::string();
}

std::string fixture(const std::string& name) { return join(fixture_dir(), name); }

std::string fixture_sha1(const std::string& name) {
  static std::map<std::string, std::string> sums;
  // Parsed once; if the sums cannot be read the map stays empty and a later call tries again.
  if (sums.empty()) {
    std::string text;
    if (!read_file(fixture("sha1sums.txt"), &text)) return "";
    // sha1sum's lines: 40 hex digits, two blanks (or blank and '*'), the file name.
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      // Characters 0 to 39 are the digest and those from 42 on the name, so "<digest>  app.qir"
      // maps "app.qir"; shorter lines are skipped.
      if (line.size() > 42) sums[line.substr(42)] = line.substr(0, 40);
      start = end + 1;
    }
  }
  auto it = sums.find(name);
  return it == sums.end() ? "" : it->second;
}
