#include "host/private_file.h"

#include <windows.h>

namespace {

// Writes all of data to a new file at path; 0, or -1 with GetLastError's value.
int write_whole_file(const std::wstring& path, const void* data, size_t size,
                     unsigned long* error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return -1;
  }
  const char* at = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!WriteFile(file, at, chunk, &done, nullptr) || done == 0) {
      *error = done == 0 && GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : GetLastError();
      CloseHandle(file);
      return -1;
    }
    at += done;
    left -= done;
  }
  if (!CloseHandle(file)) {
    *error = GetLastError();
    return -1;
  }
  return 0;
}

place_result discard(const std::wstring& part, unsigned long code, unsigned long* error) {
  DeleteFileW(part.c_str());
  *error = code;
  return place_failed;
}

}  // namespace

private_file_state private_file_presence(const std::wstring& path, uint64_t size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return file_absent;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
    return file_not_a_file;
  uint64_t have = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return have == size ? file_present : file_wrong_size;
}

place_result place_private_file(const std::wstring& path, const void* data, size_t size,
                                unsigned long* error) {
  switch (private_file_presence(path, size)) {
    case file_present:
      return place_present;
    case file_not_a_file:
      *error = ERROR_ACCESS_DENIED;  // as opening a directory for writing reports
      return place_failed;
    case file_absent:
    case file_wrong_size:
      break;
  }

  // The process id keeps the copies of concurrent hosts apart; a leftover of the same
  // name belongs to a process that has ended, and is overwritten.
  std::wstring part = path + L"." + std::to_wstring(GetCurrentProcessId()) + L".part";
  if (write_whole_file(part, data, size, error) != 0) return discard(part, *error, error);
  if (MoveFileExW(part.c_str(), path.c_str(), 0)) return place_written;
  DWORD code = GetLastError();
  if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return discard(part, code, error);

  // Another host got there first (use its file), or a file of the wrong size stands
  // there (replace it; this fails while a running program has it loaded).
  switch (private_file_presence(path, size)) {
    case file_present:
      DeleteFileW(part.c_str());
      return place_present;
    case file_not_a_file:
      return discard(part, ERROR_ACCESS_DENIED, error);
    case file_absent:
    case file_wrong_size:
      break;
  }
  if (MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return place_written;
  return discard(part, GetLastError(), error);
}

int make_private_folders(const std::wstring& root, const std::wstring& path,
                         unsigned long* error) {
  for (size_t at = root.size() + 1; at < path.size(); at++) {
    if (path[at] != L'\\') continue;
    std::wstring folder = path.substr(0, at);
    if (CreateDirectoryW(folder.c_str(), nullptr)) continue;
    DWORD code = GetLastError();
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (code == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
      continue;
    *error = code == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : code;
    return -1;
  }
  return 0;
}
