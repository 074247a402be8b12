// Copying the launcher's PE Subsystem value (console or windowed) into a freshly
// written interpreter, so that it runs the way the launcher does.
#include "launcher/launcher.h"
#include "message_sink/message_sink.h"

#include "pe/pe_headers.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

namespace {

void assertion_failed(const char* what) { report_messagef("assertion failed: %s\n", what); }

}  // namespace

int seek_subsystem_field(int fd) {
  uint8_t dos[pe_dos_header_size];
  uint32_t pe = 0;
  if (_lseeki64(fd, 0, SEEK_SET) != 0 || _read(fd, dos, sizeof dos) != sizeof dos ||
      pe_dos_header(dos, &pe) != 0) {
    assertion_failed("MZ magic bytes");
    return 0;
  }

  uint8_t head[pe_signature_head_size];
  pe_signature_head sh;
  if (_lseeki64(fd, pe, SEEK_SET) != int64_t{pe} || _read(fd, head, sizeof head) != sizeof head ||
      pe_read_signature_head(head, &sh) != 0) {
    assertion_failed("PE header");
    return 0;
  }

  if (!pe_standard_optional_header(sh.magic, sh.optional_size)) {
    assertion_failed("IMAGE_NT_OPTIONAL_HDR_MAGIC");
    return 0;
  }

  _lseeki64(fd, int64_t{pe} + pe_subsystem_from_signature, SEEK_SET);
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
