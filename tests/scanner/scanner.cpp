// A stand-in for an on-access scanner: it watches a directory tree, opens each new file
// as soon as it can, for reading and without sharing, and holds it for a while.
//
//   qir_scanner ROOT HOLD_MS READY_FILE STOP_FILE COUNT_FILE
//
// It writes READY_FILE once it has looked at ROOT, and ends when STOP_FILE appears,
// closing what it holds; it then writes the number of files it held to COUNT_FILE.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace {

struct hold {
  HANDLE file;
  ULONGLONG until;
};

std::wstring widen(const char* text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  return out;
}

// Every new file below dir that can be opened without sharing is held; one that cannot
// yet is tried again on the next pass.
void scan(const std::wstring& dir, std::set<std::wstring>* seen, std::vector<hold>* held, unsigned hold_ms,
          unsigned long* count) {
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileW((dir + L"\\*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring path = dir + L"\\" + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      scan(path, seen, held, hold_ms, count);
      continue;
    }
    if (seen->count(path)) continue;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION && GetLastError() != ERROR_ACCESS_DENIED) seen->insert(path);
      continue;
    }
    seen->insert(path);
    held->push_back({file, GetTickCount64() + hold_ms});
    (*count)++;
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: qir_scanner ROOT HOLD_MS READY_FILE STOP_FILE COUNT_FILE\n");
    return 2;
  }
  std::wstring root = widen(argv[1]);
  unsigned hold_ms = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  std::set<std::wstring> seen;
  std::vector<hold> held;
  unsigned long count = 0;
  bool ready = false;
  while (GetFileAttributesA(argv[4]) == INVALID_FILE_ATTRIBUTES) {
    scan(root, &seen, &held, hold_ms, &count);
    if (!ready) {
      HANDLE mark = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
      ready = true;
    }
    ULONGLONG now = GetTickCount64();
    for (size_t i = 0; i < held.size();) {
      if (held[i].until <= now) {
        CloseHandle(held[i].file);
        held[i] = held.back();
        held.pop_back();
      } else {
        i++;
      }
    }
    Sleep(1);
  }
  for (const hold& h : held) CloseHandle(h.file);
  FILE* out = std::fopen(argv[5], "w");
  if (!out) return 1;
  std::fprintf(out, "%lu\n", count);
  return std::fclose(out) == 0 ? 0 : 1;
}
