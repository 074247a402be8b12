/*
 * Gives tests fresh directories and a way to send standard error into a file. scratch_dir resolves
 * a name to a full path, wipes it and creates it again. wipe clears attributes before removing, so
 * read-only files go too. start_capture and stop_capture pair up on one stderr_capture, which
 * holds the duplicated original descriptor 2 until it is restored.
 */
#include "tests/harness/scratch.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string scratch_dir(const std::string& name) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  // n counts the needed size when the buffer is too small, so n >= MAX_PATH or a failure keeps
  // name as given.
  std::string path = n > 0 && n < sizeof full ? std::string(full, n) : name;
  wipe(path);
  std::error_code ec;
  fs::create_directories(path, ec);
  return path;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void wipe(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return;
  for (const auto& e : fs::recursive_directory_iterator(path, ec))
    SetFileAttributesA(e.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(path, ec);
}

bool start_capture(stderr_capture* c, const std::string& file) {
  // Flushing first sends text already buffered to the old target, not into the file.
  std::fflush(stderr);
  int fd = _open(file.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
  if (fd < 0) return false;
  c->saved = _dup(2);
  c->file = file;
  _dup2(fd, 2);
  _close(fd);
  return true;
}

std::string stop_capture(stderr_capture* c) {
  std::fflush(stderr);
  if (c->saved >= 0) {
    _dup2(c->saved, 2);
    _close(c->saved);
    c->saved = -1;
  }
  std::string text;
  read_file(c->file, &text);
  return text;
}
