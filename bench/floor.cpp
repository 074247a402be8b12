// The floor of the startup benchmark: a program that only runs the interpreter given as
// its first argument, with the rest of its arguments and its environment, and waits.
// With "--user32" first it also does what the launcher does before the spawn to pass
// the foreground right on (load user32, call AllowSetForegroundWindow), to show what
// that step costs on its own.
#include <windows.h>

#include <process.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && strcmp(argv[1], "--user32") == 0) {
    first = 2;
    if (HMODULE user32 = LoadLibraryA("user32")) {
      using allow_fn = BOOL(WINAPI*)(DWORD);
      auto allow = reinterpret_cast<allow_fn>(
          reinterpret_cast<void*>(GetProcAddress(user32, "AllowSetForegroundWindow")));
      if (allow) allow(static_cast<DWORD>(-1));
    }
  }
  if (argc <= first) return 255;
  return static_cast<int>(_spawnvpe(_P_WAIT, argv[first], argv + first, _environ));
}
