// The probe's report: exactly what the process received, in the order it received it.
#include "tests/probe/probe.h"
#include "tests/probe/report_format.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void put(std::string* out, const char* key, const std::string& value) {
  *out += key;
  *out += ' ';
  *out += escape_field(value);
  *out += '\n';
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
  text += "end\n";

  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && ok;
}
