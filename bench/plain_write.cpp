#include "bench/plain_write.h"

#include "payload/payload.h"

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

int plain_write_payload(const char* dir) {
  if (_mkdir(dir) != 0) return -1;
  char path[1024];
  for (const payload_record* r = qir_payload_table; r->name; r++) {
    std::snprintf(path, sizeof path, "%s/%s", dir, r->name);
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0755);
    if (fd < 0) return -1;
    for (const payload_chunk* c = r->chunks; c->length != 0; c++) {
      if (_write(fd, c->bytes, static_cast<unsigned>(c->length)) != static_cast<int>(c->length)) {
        _close(fd);
        return -1;
      }
    }
    if (_close(fd) != 0) return -1;
    _chmod(path, 0750);
  }
  return 0;
}

unsigned long long payload_bytes() {
  unsigned long long total = 0;
  for (const payload_record* r = qir_payload_table; r->name; r++) total += r->size;
  return total;
}
