/*
 * Rebuilds argv in UTF-8 from the wide command line unless the ANSI page already is UTF-8. The
 * array is calloc'd one slot larger, so a null follows the last argument. If any conversion fails,
 * everything built so far is freed and the original argv is returned.
 */
#include "win/utf8_arguments.h"

#include "win/text_conversion.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

char** utf8_arguments(int* argc, char** argv) {
  if (GetACP() == CP_UTF8) return argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return argv;
  char** out = static_cast<char**>(std::calloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  for (int i = 0; out && i < count; i++) {
    out[i] = narrow_from(wide[i], std::wcslen(wide[i]), CP_UTF8);
    if (out[i]) continue;
    for (int j = 0; j < i; j++) std::free(out[j]);
    std::free(out);
    out = nullptr;
  }
  LocalFree(wide);
  if (!out) return argv;
  *argc = count;
  return out;
}
