// Unpacks a zip file into a folder, on the Windows side: the zip test's stand-in for the
// file manager a Windows user unpacks the release zip with, so that nothing of the Linux
// side places the files. Folders are made as the entries need them; every name and path
// goes through the wide interfaces, so the folder may hold any character.
//
//   unzip_into ZIP FOLDER
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/archive/file_io.h"
#include "host/archive/zip_directory.h"
#include "host/archive/zip_read.h"

namespace {

std::wstring wide_of(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Makes each missing folder of path, up to the last backslash.
bool make_parents(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    std::wstring folder = path.substr(0, at);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: unzip_into ZIP FOLDER\n");
    return 2;
  }
  int fd = _wopen(argv[1], _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    std::fprintf(stderr, "unzip_into: cannot open the zip\n");
    return 1;
  }
  archive_range range{0, file_size(fd)};
  zip_directory dir;
  char error[512];
  if (read_zip_directory(fd, "the zip", range, &dir, error, sizeof error) != 0) {
    std::fprintf(stderr, "unzip_into: %s\n", error);
    return 1;
  }
  std::wstring root = argv[2];
  int written = 0;
  for (const zip_entry& entry : dir.entries) {
    std::wstring path = root + L"\\" + wide_of(entry.name);
    for (wchar_t& c : path)
      if (c == L'/') c = L'\\';
    if (!make_parents(path)) {
      std::fprintf(stderr, "unzip_into: cannot make the folders of %s\n", entry.name.c_str());
      return 1;
    }
    if (entry.name.back() == '/') continue;  // a folder's own entry
    size_t size = 0;
    char* bytes = read_zip_entry(fd, "the zip", range, dir, entry, &size, error, sizeof error);
    if (!bytes) {
      std::fprintf(stderr, "unzip_into: %s\n", error);
      return 1;
    }
    FILE* out = _wfopen(path.c_str(), L"wb");
    bool ok = out && std::fwrite(bytes, 1, size, out) == size;
    ok = out && std::fclose(out) == 0 && ok;
    std::free(bytes);
    if (!ok) {
      std::fprintf(stderr, "unzip_into: cannot write %s\n", entry.name.c_str());
      return 1;
    }
    written++;
  }
  file_close(fd);
  std::printf("%d files\n", written);
  return 0;
}
