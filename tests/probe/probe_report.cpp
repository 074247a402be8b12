// The probe's report: exactly what the process received, in the order it received it.
#include "tests/probe/probe.h"
#include "tests/probe/report_format.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

// The runtime's wide argument split (msvcrt exports it; no header declares it).
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, void* startup);

namespace {

void put(std::string* out, const char* key, const std::string& value) {
  *out += key;
  *out += ' ';
  *out += escape_field(value);
  *out += '\n';
}

// UTF-8 of a wide string: the exact characters, whatever the process's code page.
std::string utf8(const wchar_t* wide, size_t length) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}
std::string utf8(const wchar_t* wide) { return utf8(wide, std::wcslen(wide)); }

// The wide view of what the process received. The narrow view above speaks the process's
// code page, which spells few characters; these lines carry every one of them.
void put_wide_view(std::string* text) {
  // The runtime's own wide split of the command line, by the rules of its narrow one.
  struct startup_info {
    int new_mode;
  } startup{0};
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  if (__wgetmainargs(&argc, &argv, &env, 0, &startup) == 0)
    for (int i = 0; i < argc; i++) put(text, "wargv", utf8(argv[i]));

  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) put(text, "wenv", utf8(entry));
    FreeEnvironmentStringsW(block);
  }

  static wchar_t module[32768];
  DWORD length = GetModuleFileNameW(nullptr, module, sizeof module / sizeof *module - 1);
  put(text, "wmodule", utf8(module, length));

  static wchar_t cwd[32768];
  DWORD cwd_length = GetCurrentDirectoryW(sizeof cwd / sizeof *cwd, cwd);
  put(text, "wcwd", utf8(cwd, cwd_length < sizeof cwd / sizeof *cwd ? cwd_length : 0));
}

}  // namespace

bool write_probe_report(const char* path, int argc, char** argv) {
  std::string text = probe_report_header;
  text += '\n';
  for (int i = 0; i < argc; i++) put(&text, "argv", argv[i]);

  // The raw block, not the runtime's _environ: the runtime drops entries that begin
  // with "=", and the report is to show what the process was given.
  if (char* block = GetEnvironmentStringsA()) {
    for (char* entry = block; *entry; entry += std::strlen(entry) + 1) put(&text, "env", entry);
    FreeEnvironmentStringsA(block);
  }

  static char module[32768];
  DWORD length = GetModuleFileNameA(nullptr, module, sizeof module - 1);
  put(&text, "module", std::string(module, length));

  static char cwd[32768];
  DWORD cwd_length = GetCurrentDirectoryA(sizeof cwd, cwd);
  put(&text, "cwd", std::string(cwd, cwd_length < sizeof cwd ? cwd_length : 0));
  put_wide_view(&text);
  text += "end\n";

  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}
