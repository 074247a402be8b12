// Quoting for the runtime's command-line splitting. The splitter treats a run of
// backslashes specially only when a quote follows it: 2n backslashes and a quote give n
// backslashes and toggle quoting, 2n+1 give n backslashes and a literal quote. So only
// runs in front of a quote (an inner one, or the closing one we add) are doubled.
#include "launcher/command_line.h"

#include <cstdlib>
#include <cstring>

// Blank and tab separate arguments; line feed and vertical tab are quoted as well so
// that no splitter that also takes them for separators cuts the argument there.
static bool needs_quotes(const char* arg) { return arg[0] == '\0' || strpbrk(arg, " \t\n\v\"") != nullptr; }

char* quote_argument(const char* arg) {
  if (!needs_quotes(arg)) {
    size_t n = strlen(arg);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy != nullptr) memcpy(copy, arg, n + 1);
    return copy;
  }

  // Size first: the quotes, then each character, with backslash runs doubled where a
  // quote follows and each inner quote preceded by its own backslash.
  size_t size = 2 + 1;
  for (const char* p = arg;;) {
    size_t run = 0;
    while (*p == '\\') run++, p++;
    if (*p == '\0') {
      size += 2 * run;
      break;
    }
    size += *p == '"' ? 2 * run + 2 : run + 1;
    p++;
  }

  char* out = static_cast<char*>(malloc(size));
  if (out == nullptr) return nullptr;
  char* q = out;
  *q++ = '"';
  for (const char* p = arg;;) {
    size_t run = 0;
    while (*p == '\\') run++, p++;
    bool before_quote = *p == '"' || *p == '\0';
    for (size_t i = 0; i < (before_quote ? 2 * run : run); i++) *q++ = '\\';
    if (*p == '\0') break;
    if (*p == '"') *q++ = '\\';
    *q++ = *p++;
  }
  *q++ = '"';
  *q = '\0';
  return out;
}

char** quote_argv(int argc, char** argv) {
  char** out = static_cast<char**>(malloc((static_cast<size_t>(argc) + 1) * sizeof(char*)));
  if (out == nullptr) return nullptr;
  for (int i = 0; i < argc; i++) {
    out[i] = quote_argument(argv[i]);
    if (out[i] == nullptr) {
      while (i > 0) free(out[--i]);
      free(out);
      return nullptr;
    }
  }
  out[argc] = nullptr;
  return out;
}
