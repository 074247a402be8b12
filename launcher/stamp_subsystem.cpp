// Copying the launcher's PE Subsystem value (console or windowed) into a freshly
// written interpreter, so that it runs the way the launcher does.
#include "launcher/launcher.h"
#include "launcher/message_sink.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

void assertion_failed(const char* what) { report_messagef("assertion failed: %s\n", what); }

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

constexpr int subsystem_offset = 92;  // from the PE signature: 24 + 68 into the optional header

}  // namespace

int seek_subsystem_field(int fd) {
  unsigned char dos[64];
  if (_lseeki64(fd, 0, SEEK_SET) != 0 || _read(fd, dos, sizeof dos) != sizeof dos ||
      dos[0] != 'M' || dos[1] != 'Z') {
    assertion_failed("MZ magic bytes");
    return 0;
  }

  int64_t pe = le32(dos + 60);
  unsigned char nt[26];
  if (_lseeki64(fd, pe, SEEK_SET) != pe || _read(fd, nt, sizeof nt) != sizeof nt ||
      std::memcmp(nt, "PE\0\0", 4) != 0) {
    assertion_failed("PE header");
    return 0;
  }

  uint16_t optional_size = le16(nt + 20);
  uint16_t magic = le16(nt + 24);
  if (!((magic == 0x10B && optional_size == 224) || (magic == 0x20B && optional_size == 240))) {
    assertion_failed("IMAGE_NT_OPTIONAL_HDR_MAGIC");
    return 0;
  }

  _lseeki64(fd, pe + subsystem_offset, SEEK_SET);
  return 1;
}

void stamp_subsystem(const char* my_prog, const char* my_perl) {
  int in = _open(my_prog, _O_RDONLY | _O_BINARY);
  if (in < 0) {
    assertion_failed("open my_prog");
    return;
  }
  unsigned char subsystem[2];
  if (!seek_subsystem_field(in)) {
    _close(in);
    return;
  }
  int got = _read(in, subsystem, sizeof subsystem);
  _close(in);
  if (got != sizeof subsystem) return;

  int out = _open(my_perl, _O_RDWR | _O_BINARY);
  if (out < 0) {
    assertion_failed("open my_perl");
    return;
  }
  if (seek_subsystem_field(out)) _write(out, subsystem, sizeof subsystem);
  _close(out);
}
