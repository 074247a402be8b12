// Reads what a packed executable says about itself the way Windows does.
//
// identity_probe version FILE NAME...
//   The version record through GetFileVersionInfo and VerQueryValue, one line each,
//   strings in UTF-8:
//     fixed FILE_VERSION PRODUCT_VERSION FLAGS_MASK OS TYPE
//     translation LANGUAGE CODEPAGE (hex)
//     string NAME=VALUE            for each NAME given, or "missing NAME"
//   Exits 1 when the file has no version record.
// identity_probe checksum FILE
//   "checksum STORED COMPUTED" (hex) from imagehlp's MapFileAndCheckSum.
#include <windows.h>
#include <imagehlp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring wide(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  return w;
}

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

int checksum(const char* path) {
  DWORD stored = 0, computed = 0;
  DWORD status = MapFileAndCheckSumA(path, &stored, &computed);
  if (status != CHECKSUM_SUCCESS) {
    std::printf("MapFileAndCheckSum failed (%lu)\n", status);
    return 1;
  }
  std::printf("checksum %lx %lx\n", stored, computed);
  return 0;
}

int version(int argc, char** argv) {
  std::wstring file = wide(argv[0]);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    std::printf("no version record (error %lu)\n", GetLastError());
    return 1;
  }
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
    std::printf("GetFileVersionInfoW failed (error %lu)\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed) {
    std::printf("no fixed file info\n");
    return 1;
  }
  std::printf("fixed %u.%u.%u.%u %u.%u.%u.%u %lx %lx %lx\n", HIWORD(fixed->dwFileVersionMS),
              LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS),
              HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
              LOWORD(fixed->dwProductVersionLS), fixed->dwFileFlagsMask, fixed->dwFileOS, fixed->dwFileType);
  WORD* translation = nullptr;
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < 4) {
    std::printf("no translation\n");
    return 1;
  }
  std::printf("translation %04x %04x\n", translation[0], translation[1]);
  for (int i = 1; i < argc; ++i) {
    wchar_t query[256];
    _snwprintf(query, 256, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], wide(argv[i]).c_str());
    query[255] = 0;
    wchar_t* value = nullptr;
    if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) && value)
      std::printf("string %s=%s\n", argv[i], utf8(value).c_str());
    else
      std::printf("missing %s\n", argv[i]);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "checksum") == 0) return checksum(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "version") == 0) return version(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: identity_probe version FILE NAME... | checksum FILE\n");
  return 2;
}
