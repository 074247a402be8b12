// The keyed file's share of a warm start, in process: finding the trailer of each file
// named on the command line (reads through pread, the file in the page cache), next to
// digesting the whole file, which is what a signed packed file cost before its trailer
// was looked for in front of the signature. Prints reads, bytes read and times.
//
//   trailer_lookup_bench FILE...
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "formats/trailer_lookup.h"
#include "sha1/sha1.h"

namespace {

struct counted_fd {
  int fd;
  int reads;
  uint64_t bytes;
};

int read_counted(void* context, uint64_t offset, void* buffer, size_t n) {
  auto* c = static_cast<counted_fd*>(context);
  c->reads++;
  c->bytes += n;
  return pread(c->fd, buffer, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n) ? 0 : -1;
}

double now_us() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

double digest_us(int fd) {
  static std::vector<uint8_t> piece(32768);
  double start = now_us();
  sha1_context ctx;
  sha1_init(&ctx);
  ssize_t got;
  off_t at = 0;
  while ((got = pread(fd, piece.data(), piece.size(), at)) > 0) {
    sha1_update(&ctx, piece.data(), static_cast<size_t>(got));
    at += got;
  }
  uint8_t digest[sha1_digest_size];
  sha1_final(&ctx, digest);
  return now_us() - start;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-40s %10s %6s %8s %12s %12s %12s\n", "file", "bytes", "found", "reads", "read bytes", "lookup us",
              "digest us");
  for (int i = 1; i < argc; i++) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    uint64_t size = static_cast<uint64_t>(lseek(fd, 0, SEEK_END));
    counted_fd counted{fd, 0, 0};
    byte_source source{read_counted, &counted, size};
    trailer_place place;
    int found = look_up_trailer(source, &place);
    int reads = counted.reads;
    uint64_t bytes = counted.bytes;
    const int rounds = 2000;
    double start = now_us();
    for (int r = 0; r < rounds; r++) look_up_trailer(source, &place);
    double lookup = (now_us() - start) / rounds;
    double best_digest = 1e18;
    for (int r = 0; r < 5; r++) {
      double d = digest_us(fd);
      if (d < best_digest) best_digest = d;
    }
    std::printf("%-40s %10llu %6s %8d %12llu %12.2f %12.1f\n", argv[i], static_cast<unsigned long long>(size),
                found == 0 ? "yes" : "no", reads, static_cast<unsigned long long>(bytes), lookup, best_digest);
    close(fd);
  }
  return 0;
}
