// Cache mode: every run of the same launcher content gets the same private directory,
// named from the archive trailer of the keyed file or from its digest. The trailer ends
// the file, or stands in front of the certificate table that signing appends.
#include "private_dir/cache_mode.h"

#include "environment/env_store.h"
#include "formats/archive_argument.h"
#include "formats/trailer_lookup.h"
#include "private_dir/cache_name.h"
#include "private_dir/prune.h"
#include "private_dir/run_record.h"
#include "self_location/self_location.h"
#include "sha1/sha1.h"
#include "trace/trace.h"
#include "win/path_join.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int read_piece = 32768;

int read_fd_at(void* context, uint64_t offset, void* buffer, size_t n) {
  int fd = *static_cast<int*>(context);
  if (_lseeki64(fd, static_cast<int64_t>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, buffer, static_cast<unsigned>(n)) == static_cast<int>(n) ? 0 : -1;
}

// The trailer's cache name, or nullptr when the file has none that may be used.
char* trailer_cache_name(int fd) {
  int64_t size = _lseeki64(fd, 0, SEEK_END);
  if (size < 0) return nullptr;
  byte_source source{read_fd_at, &fd, static_cast<uint64_t>(size)};
  trailer_place place;
  if (look_up_trailer(source, &place) != 0) return nullptr;

  char name[trailer_cache_name_size + 1];
  read_trailer_cache_name(place.bytes, name);
  if (!cache_name_is_safe(name)) return nullptr;
  return strdup(name);
}

char* digest_cache_name(int fd) {
  static uint8_t piece[read_piece];
  sha1_context ctx;
  sha1_init(&ctx);
  if (_lseeki64(fd, 0, SEEK_SET) == 0) {
    int got;
    while ((got = _read(fd, piece, read_piece)) > 0) sha1_update(&ctx, piece, got);
  }
  uint8_t digest[sha1_digest_size];
  sha1_final(&ctx, digest);
  char* name = static_cast<char*>(std::malloc(sha1_hex_size + 1));
  if (name) sha1_hex(digest, name);
  return name;
}

}  // namespace

bool clean_mode_enabled() {
  int& flag = this_run_for_update().clean_flag;
  if (flag < 0) {
    const char* v = env_get("QIR_CLEAN");
    flag = v && v[0] != '\0' && v[0] != '0' ? 1 : 0;
  }
  return flag == 1;
}

char* compute_cache_name(int fd) {
  if (char* name = trailer_cache_name(fd)) {
    trace("cache name %s: from the archive trailer", name);
    return name;
  }
  char* name = digest_cache_name(fd);
  if (name) trace("cache name %s: the digest of the whole file", name);
  return name;
}

const char* keyed_file(char** argv) {
  // The running module's own path, PATH or not: a bare argv[0] such as "app" (started
  // without PATH, or through a search of the caller's own) names no file to open. The
  // launch sequence reuses this path instead of locating its file again.
  private_dir_run& run = this_run_for_update();
  if (!run.launcher_path) run.launcher_path = locate_self(argv[0]);
  const char* launcher_file = run.launcher_path ? run.launcher_path : argv[0];
  const char* arg1 = argv[0] ? argv[1] : nullptr;
  return runs_qir_archive(launcher_file, arg1) ? arg1 : launcher_file;
}

char* choose_cache_dir(char** argv, const char* base_dir) {
  const char* keyed = keyed_file(argv);
  const char* arg1 = argv[0] ? argv[1] : nullptr;

  if (clean_mode_enabled()) {
    trace("cache: clean mode: a per-process directory");
    return nullptr;
  }
  prune_note_keyed_file(keyed);  // pruning: the program that makes the cache

  int fd = _open(keyed, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    trace("cache: keyed file %s cannot be opened (errno %d): a per-process directory", keyed, errno);
    return nullptr;
  }
  trace("cache: keyed file %s (%s)", keyed,
        keyed == arg1 ? "the archive named first on the command line" : "the launcher's own file");
  char* name = compute_cache_name(fd);
  _close(fd);
  if (!name) return nullptr;

  char* entry = text_concat("cache-", name);
  std::free(name);
  char* dir = entry ? path_join(base_dir, entry) : nullptr;
  std::free(entry);
  return dir;
}
