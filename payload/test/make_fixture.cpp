// Writes a file of the given size filled with a position-dependent byte pattern, so that
// a chunk read from the wrong offset cannot match.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SIZE FILE\n", argv[0]);
    return 2;
  }
  unsigned long long size = std::strtoull(argv[1], nullptr, 10);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) return 1;
  unsigned x = static_cast<unsigned>(size) * 2654435761u + 1;
  for (unsigned long long i = 0; i < size; i++) {
    x = x * 1103515245u + 12345u;
    std::fputc(static_cast<int>((x >> 16) ^ i) & 0xff, f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
