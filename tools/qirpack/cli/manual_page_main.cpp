// qirpack_manual_page FILE: writes the manual page qirpack(1) into FILE, for the build.
#include <cstdio>
#include <string>

#include "tools/qirpack/cli/manual_page.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: qirpack_manual_page FILE\n", stderr);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  std::string page = manual_page();
  bool written = std::fwrite(page.data(), 1, page.size(), f) == page.size();
  if (std::fclose(f) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
