/*
 * load_plain_files reads the payload files into memory once. plain_write then makes one new
 * directory and writes each file in 1 MiB calls, stopping at the first failure. plain_bytes totals
 * the file sizes for the report.
 */
#include "bench/plain_write.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

// Bytes per write call: the size that writes a large file fastest here, which the
// launcher's writer uses too, so that the floor is the quickest plain way.
constexpr size_t chunk = 1 << 20;

}  // namespace

bool load_plain_files(const std::vector<std::string>& paths, std::vector<plain_file>* files) {
  for (const std::string& path : paths) {
    plain_file f;
    size_t cut = path.find_last_of("\\/");
    // Either kind of slash ends the directory part, so "a\b/c.lua" is stored as "c.lua".
    f.name = cut == std::string::npos ? path : path.substr(cut + 1);
    FILE* in = std::fopen(path.c_str(), "rb");
    // A path that cannot be opened stops the load, and the files read before it stay pushed.
    if (!in) return false;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) f.bytes.insert(f.bytes.end(), buffer, buffer + got);
    std::fclose(in);
    files->push_back(std::move(f));
  }
  return true;
}

int plain_write(const char* dir, const std::vector<plain_file>& files) {
  // This fails when dir already exists, so each call needs a fresh name.
  if (_mkdir(dir) != 0) return -1;
  for (const plain_file& f : files) {
    std::string path = std::string(dir) + "/" + f.name;
    // _O_EXCL fails on a file that is already there, as with two paths that share a last
    // component.
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0755);
    if (fd < 0) return -1;
    for (size_t at = 0; at < f.bytes.size(); at += chunk) {
      // The last call takes the remainder: a 2.5 MiB file goes as 1 MiB, 1 MiB, then 0.5 MiB.
      unsigned n = static_cast<unsigned>(f.bytes.size() - at < chunk ? f.bytes.size() - at : chunk);
      if (_write(fd, f.bytes.data() + at, n) != static_cast<int>(n)) {
        _close(fd);
        return -1;
      }
    }
    if (_close(fd) != 0) return -1;
    _chmod(path.c_str(), 0750);
  }
  return 0;
}

unsigned long long plain_bytes(const std::vector<plain_file>& files) {
  unsigned long long total = 0;
  for (const plain_file& f : files) total += f.bytes.size();
  return total;
}
