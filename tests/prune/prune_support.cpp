/*
 * Builds and inspects the pruning tests' fixtures. with_trailer appends a cache name, a marker, a
 * length and a tag to an archive, and write_version puts that after the probe launcher's bytes.
 * plant_cache makes a directory holding a file and an optional record, then backdates it through
 * age_days. The other helpers return sorted names, records and FILETIME counts.
 */
#include "tests/prune/prune_support.h"

#include "tests/harness/wide.h"
#include "win/ticks.h"

#include <windows.h>

#include <algorithm>

std::string with_trailer(const std::string& archive, const std::string& name) {
  std::string bytes = archive;
  // The name field is 40 bytes wide, padded with '_', so the marker and length sit at fixed
  // offsets from the end.
  bytes += name + std::string(40 - name.size(), '_');
  bytes += std::string("\0CACHE", 6);
  // The length counts every byte before the length field and is written big-endian below: a
  // 12-byte archive gives 12 + 40 + 6 = 58, stored as 00 00 00 3A.
  unsigned length = static_cast<unsigned>(archive.size() + 46);
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((length >> shift) & 0xff);
  return bytes + "\nQIR.pm\n";
}

bool write_version(const std::string& path, const std::string& name) {
  std::string bytes;
  if (name.size() > 40 || !read_file(probe_launcher(), &bytes)) return false;
  std::string temp = path + ".new";
  return write_file(temp, bytes + with_trailer("archive of " + name, name)) &&
         MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string cache_of(const std::string& name) { return "cache-" + name + std::string(40 - name.size(), '_'); }

bool age_days(const std::string& path, int days) {
  // Backup semantics let a directory be opened, and opening the reparse point itself ages a link
  // rather than its target.
  HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ULARGE_INTEGER t;
  // Times are in 100 ns units, so the days are taken back from now's count and written as the
  // creation, access and write time.
  t.QuadPart = now_time() - static_cast<unsigned long long>(days) * ticks_per_day;
  FILETIME then{t.LowPart, t.HighPart};
  bool ok = SetFileTime(h, &then, &then, &then) != 0;
  CloseHandle(h);
  return ok;
}

bool plant_cache(const std::string& dir, const std::string& program, int days) {
  if (!CreateDirectoryA(dir.c_str(), nullptr)) return false;
  if (!write_file(join(dir, "tool.exe"), "an interpreter of an earlier version")) return false;
  if (!program.empty() && !write_file(join(dir, ".qir-program"), utf8_of_code_page(program) + "\n")) return false;
  return age_days(dir, days);
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names = list_dir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string record_of(const std::string& cache_dir) {
  std::string bytes;
  return read_file(join(cache_dir, ".qir-program"), &bytes) ? bytes : "";
}

unsigned long long write_time(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

unsigned long long now_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}
