// Copying the launcher's PE Subsystem value into a freshly written interpreter.
#include "launcher/stamp_subsystem.h"

#include "message_sink/message_sink.h"
#include "pe/pe_headers.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>

namespace {

// A check that failed at run time: reported, and the stamp is left out.
void report_stamp_problem(const char* what) { report_messagef("assertion failed: %s\n", what); }

}  // namespace

// Every read follows an absolute seek, so the result does not depend on where fd stood before; the
// DOS header gives the signature's offset, and the signature head read there gives the optional
// header's magic and size.
int seek_subsystem_field(int fd) {
  uint8_t dos[pe_dos_header_size];
  uint32_t pe = 0;
  if (_lseeki64(fd, 0, SEEK_SET) != 0 || _read(fd, dos, sizeof dos) != sizeof dos || pe_dos_header(dos, &pe) != 0) {
    report_stamp_problem("MZ magic bytes");
    return -1;
  }

  uint8_t head[pe_signature_head_size];
  pe_signature_head sh;
  if (_lseeki64(fd, pe, SEEK_SET) != int64_t{pe} || _read(fd, head, sizeof head) != sizeof head ||
      pe_read_signature_head(head, &sh) != 0) {
    report_stamp_problem("PE header");
    return -1;
  }

  // Only a PE32 or PE32+ optional header of its standard size passes; Subsystem lies at the same
  // offset in both forms, so one constant from the signature serves either.
  if (!pe_standard_optional_header(sh.magic, sh.optional_size)) {
    report_stamp_problem("IMAGE_NT_OPTIONAL_HDR_MAGIC");
    return -1;
  }

  _lseeki64(fd, int64_t{pe} + pe_subsystem_from_signature, SEEK_SET);
  return 0;
}

// The launcher is closed before the interpreter is opened; the interpreter is opened without
// truncation, so at most its two Subsystem bytes change, and only once its own headers pass the
// same checks.
void stamp_subsystem(const char* launcher_path, const char* interpreter_path) {
  int in = _open(launcher_path, _O_RDONLY | _O_BINARY);
  if (in < 0) {
    report_stamp_problem("open my_prog");
    return;
  }
  unsigned char subsystem[2];
  if (seek_subsystem_field(in) != 0) {
    _close(in);
    return;
  }
  int got = _read(in, subsystem, sizeof subsystem);
  _close(in);
  // A short read of the field ends the stamp without a report.
  if (got != sizeof subsystem) return;

  int out = _open(interpreter_path, _O_RDWR | _O_BINARY);
  if (out < 0) {
    report_stamp_problem("open my_perl");
    return;
  }
  if (seek_subsystem_field(out) == 0) _write(out, subsystem, sizeof subsystem);
  _close(out);
}
