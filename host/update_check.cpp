/*
 * Decides whether a candidate file may stand in for the running program, in a fixed order that
 * stops at the first failure: the PE image in its opening bytes is classified and matched against
 * the program kind, then the archive trailer is located, then the archive is opened, each entry's
 * CRC checked and main.lua looked for. Every failure leaves a message naming the file.
 * carries_signature uses the same trailer lookup, so a signature counts as present when that
 * lookup places its start before the file's end.
 */
#include "host/update_check.h"

#include <cstdint>
#include <cstdio>
#include <span>

#include "host/archive/qirzip.h"
#include "pe/pe_headers.h"

namespace {

// What the first bytes of a file say it is.
enum class image_kind { none, x64_program, other_program, library };

image_kind image_kind_of(const byte_source& source) {
  uint8_t head[lookup_header_block];
  // A file shorter than the header block is read whole; an empty file reads 0 bytes and comes out
  // as none.
  size_t n = source.size < sizeof head ? static_cast<size_t>(source.size) : sizeof head;
  pe_headers h;
  if (source.read_at(source.context, 0, head, n) != 0 || pe_parse_headers({head, n}, &h) != pe_status::ok)
    return image_kind::none;
  // Parsed headers lie inside the bytes read, and the signature's head with them.
  pe_signature_head sig;
  // The characteristics word decides library before the machine is looked at, so a DLL of any
  // machine is reported as a DLL.
  if (pe_read_signature_head(std::span<const uint8_t>(head, n).subspan(h.pe_offset), &sig) != 0)
    return image_kind::none;
  if (sig.characteristics & pe_characteristic_dll) return image_kind::library;
  return h.machine == pe_machine_amd64 && h.magic == pe32plus_magic ? image_kind::x64_program
                                                                    : image_kind::other_program;
}

// The image the file carries, against the one a program of kind needs: 0, or -1 with
// a message.
int check_image(const char* path, const byte_source& source, program_kind kind, char* error, size_t error_size) {
  image_kind image = image_kind_of(source);
  const char* problem = nullptr;
  // A .qir archive has no image of its own, so any parsed image, a DLL included, is refused.
  if (kind == program_kind::qir_archive) {
    if (image != image_kind::none) problem = "is a Windows program, not a .qir archive";
  } else if (image == image_kind::none) {
    problem = "is not a Windows program (no PE image)";
  } else if (image == image_kind::library) {
    problem = "is a DLL, not a program";
  } else if (image == image_kind::other_program) {
    problem = "is not an x64 program";
  }
  if (!problem) return 0;
  std::snprintf(error, error_size, "%s %s", path, problem);
  return -1;
}

}  // namespace

bool carries_signature(const byte_source& source) {
  trailer_place place;
  look_up_trailer(source, &place);
  return place.signature_start < source.size;
}

int check_candidate(const char* path, const byte_source& source, program_kind kind, bool* is_signed, char* error,
                    size_t error_size) {
  if (check_image(path, source, kind, error, error_size) != 0) return -1;
  trailer_place place;
  if (look_up_trailer(source, &place) != 0) {
    std::snprintf(error, error_size,
                  "%s carries no archive trailer at its end or before its signature: it is incomplete, or not a "
                  "packed program",
                  path);
    return -1;
  }
  // The archive is opened by path, not through source.
  qz_archive* archive = qz_open(path, kind == program_kind::qir_archive, error, error_size);
  if (!archive) return -1;
  int rc = qz_check_entries(archive, error, error_size);
  // Looked for only when every entry passed, so a CRC message is not overwritten.
  if (rc == 0 && !qz_contains(archive, "main.lua")) {
    std::snprintf(error, error_size, "no main.lua at the root of the application archive in %s", path);
    rc = -1;
  }
  qz_close(archive);
  *is_signed = place.signature_start < source.size;
  return rc;
}
