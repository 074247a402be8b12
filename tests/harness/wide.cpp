// UTF-8 and UTF-16, and file helpers on UTF-8 paths.
#include "tests/harness/wide.h"

#include <windows.h>

#include <string>
#include <vector>

// Two passes: the first measures the length in UTF-16 units, the second fills a string of that
// size. When the conversion fails, the result is empty.
std::wstring wide_of(const std::string& utf8) {
  if (utf8.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::string utf8_of(const std::wstring& wide) {
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// Converts UTF-8 to UTF-16, then to the ANSI code page. WC_NO_BEST_FIT_CHARS stops look-alike
// substitutions, so every unmappable character becomes the default "?".
std::string code_page_of(const std::string& utf8) {
  std::wstring wide = wide_of(utf8);
  if (wide.empty()) return {};
  int n = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr, 0, "?", nullptr);
  std::string narrow(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), n, narrow.data(), size, "?", nullptr);
  return narrow;
}

std::wstring wide_of_code_page(const std::string& narrow) {
  if (narrow.empty()) return {};
  int n = static_cast<int>(narrow.size());
  int size = MultiByteToWideChar(CP_ACP, 0, narrow.data(), n, nullptr, 0);
  std::wstring wide(size > 0 ? size : 0, L'\0');
  if (size > 0) MultiByteToWideChar(CP_ACP, 0, narrow.data(), n, wide.data(), size);
  return wide;
}

std::string utf8_of_code_page(const std::string& narrow) { return utf8_of(wide_of_code_page(narrow)); }

bool wide_is_directory(const std::string& path) {
  DWORD attributes = GetFileAttributesW(wide_of(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool wide_exists(const std::string& path) {
  return GetFileAttributesW(wide_of(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool wide_make_dirs(const std::string& path) {
  if (wide_is_directory(path)) return true;
  size_t cut = path.find_last_of('\\');
  // cut > 2 stops at the drive root. Example: "C:\a\b" cuts at 4 and recurses into "C:\a". That
  // cuts at 2, so "C:" is not recursed into; "C:\a" is created first, then "C:\a\b".
  if (cut != std::string::npos && cut > 2 && !wide_make_dirs(path.substr(0, cut))) return false;
  // Creation can fail because the directory has just appeared; checking again counts that as
  // success.
  return CreateDirectoryW(wide_of(path).c_str(), nullptr) || wide_is_directory(path);
}

bool wide_copy_file(const std::string& from, const std::string& to) {
  return CopyFileW(wide_of(from).c_str(), wide_of(to).c_str(), FALSE) != 0;
}

namespace {

bool attributes_of(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesExW(wide_of(path).c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

long long wide_file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attributes_of(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  // Joins the two 32-bit halves: high 1 and low 0 give 4294967296 bytes.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

unsigned long long wide_write_time(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!attributes_of(path, &data)) return 0;
  // The FILETIME halves joined into one count of 100-nanosecond intervals, comparable between
  // calls.
  return (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

std::vector<std::string> wide_list_dir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  // The "\*" pattern matches every entry, including "." and "..", which are dropped below.
  HANDLE find = FindFirstFileW(wide_of(path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = utf8_of(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

bool wide_remove_all(const std::string& path) {
  std::wstring wide = wide_of(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // Read-only would make DeleteFileW or RemoveDirectoryW fail.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // Children go first because RemoveDirectoryW only removes an empty directory.
    for (const std::string& name : wide_list_dir(path)) wide_remove_all(path + "\\" + name);
    RemoveDirectoryW(wide.c_str());
  } else {
    DeleteFileW(wide.c_str());
  }
  // Success is judged by absence, not by the return codes; a path missing at the start also counts
  // as removed.
  return !wide_exists(path);
}
