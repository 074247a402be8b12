/* A stand-in for a MinGW-w64 gcc.exe on a Windows PATH, where Wine has none: it answers
 * the queries qirpack.exe makes of a toolchain, and a compile or a link writes its -o
 * file, so that the Windows qirpack's --build-native runs its whole course under Wine.
 *
 *   -dumpmachine            prints x86_64-w64-mingw32
 *   -print-prog-name=NAME   prints NAME
 *   ... -c SOURCE -o OBJECT  fails with a compiler's message when SOURCE holds "#error",
 *                            else writes OBJECT
 *   ... -shared -o DLL ...   writes DLL as a copy of the file FAKE_GCC_DLL names
 *
 * Each compile and link appends its arguments to the file FAKE_GCC_LOG names. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int copy_file(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  FILE* out = in ? fopen(to, "wb") : NULL;
  char buffer[4096];
  size_t n;
  if (!out) {
    if (in) fclose(in);
    fprintf(stderr, "fake gcc: cannot copy %s to %s\n", from ? from : "(none)", to);
    return 1;
  }
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, out);
  fclose(in);
  return fclose(out) == 0 ? 0 : 1;
}

static int holds_error(const char* path) {
  FILE* f = fopen(path, "rb");
  char line[512];
  int found = 0;
  if (!f) return 0;
  while (!found && fgets(line, sizeof line, f)) found = strstr(line, "#error") != NULL;
  fclose(f);
  return found;
}

int main(int argc, char** argv) {
  const char* output = NULL;
  const char* source = NULL;
  int compile = 0, link = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-dumpmachine") == 0) {
      puts("x86_64-w64-mingw32");
      return 0;
    }
    if (strncmp(argv[i], "-print-prog-name=", 17) == 0) {
      puts(argv[i] + 17);
      return 0;
    }
    if (strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      compile = 1;
      source = argv[++i];
    } else if (strcmp(argv[i], "-shared") == 0) {
      link = 1;
    } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      output = argv[++i];
    }
  }
  if (!output || (!compile && !link)) {
    fprintf(stderr, "fake gcc: neither a query, a compile nor a link\n");
    return 2;
  }
  const char* log = getenv("FAKE_GCC_LOG");
  FILE* f = log ? fopen(log, "ab") : NULL;
  if (f) {
    for (int i = 1; i < argc; i++) fprintf(f, "%s%s", i > 1 ? " " : "", argv[i]);
    fputc('\n', f);
    fclose(f);
  }
  if (compile) {
    if (holds_error(source)) {
      fprintf(stderr, "%s:1:2: error: #error broken on purpose\n", source);
      return 1;
    }
    FILE* object = fopen(output, "wb");
    if (!object) return 1;
    fputs("object", object);
    return fclose(object) == 0 ? 0 : 1;
  }
  return copy_file(getenv("FAKE_GCC_DLL"), output);
}
