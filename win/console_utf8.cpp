// The host's and qirpack's text is UTF-8 (a Lua application's strings, its sources, its
// arguments and paths under the manifest's code page; qirpack's names and messages). A
// console shows bytes in its own output code page, often an OEM one, so UTF-8 text would
// come out garbled there.
#include "win/console_utf8.h"

#include <windows.h>

#include <cstdlib>

namespace {

UINT previous_page = 0;

void restore_page() { SetConsoleOutputCP(previous_page); }

bool is_console(DWORD which) {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

void use_utf8_console() {
  if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE)) return;
  UINT page = GetConsoleOutputCP();
  if (page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The page belongs to the console, which outlives this process: give it back.
  previous_page = page;
  std::atexit(restore_page);
}
