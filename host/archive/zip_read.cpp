/*
 * Extracts one entry's bytes from its directory record. read_zip_entry refuses encryption and any
 * method other than stored and deflate, then reads the local header to find the data. It bounds
 * the data by the central directory's start, copies or inflates it and checks its CRC-32. Offsets
 * count from range.begin. Each failure frees what was allocated and leaves a message naming path
 * and entry.
 */
#include "host/archive/zip_read.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_order/byte_order.h"
#include "formats/zip_layout.h"
#include "host/archive/file_io.h"

namespace {

// Holds a reference to the entry, so it must not outlive the call that made it.
struct entry_context {
  const char* path;
  const zip_entry& entry;
};

void report_bad_entry(char* error, size_t error_size, const entry_context& at, const char* what) {
  snprintf(error, error_size, "corrupt application archive in %s: entry '%s': %s", at.path, at.entry.name.c_str(),
           what);
}

// Inflates raw deflate data into out, which has room for size + 1 bytes so that data
// longer than recorded shows. 0, or -1 with a message.
int inflate_entry(const unsigned char* in, size_t in_size, char* out, size_t size, const entry_context& at, char* error,
                  size_t error_size) {
  z_stream s;
  memset(&s, 0, sizeof s);
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) {
    report_bad_entry(error, error_size, at, "cannot start inflating");
    return -1;
  }
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(in_size);
  s.next_out = reinterpret_cast<Bytef*>(out);
  s.avail_out = static_cast<uInt>(size + 1);
  int rc = inflate(&s, Z_FINISH);
  uLong produced = s.total_out;
  char message[160];
  snprintf(message, sizeof message, "inflate failed (%s)", s.msg ? s.msg : "truncated data");
  inflateEnd(&s);
  // Success needs both the stream's end and exactly size bytes: with size 10, 11 bytes produced
  // means too long, and a stream ending at 9 bytes means too short.
  if (rc == Z_STREAM_END && produced == size) return 0;
  if (produced > size)
    report_bad_entry(error, error_size, at, "inflates to more bytes than recorded");
  else if (rc == Z_STREAM_END)
    report_bad_entry(error, error_size, at, "inflates to fewer bytes than recorded");
  else
    report_bad_entry(error, error_size, at, message);
  return -1;
}

}  // namespace

char* read_zip_entry(int fd, const char* path, const archive_range& range, const zip_directory& dir,
                     const zip_entry& entry, size_t* size, char* error, size_t error_size) {
  entry_context at{path, entry};
  if (entry.flags & zip_flag_encrypted) {
    report_bad_entry(error, error_size, at, "encrypted entries are not supported");
    return nullptr;
  }
  if (entry.method != zip_method_stored && entry.method != zip_method_deflated) {
    char what[64];
    snprintf(what, sizeof what, "compression method %u is not supported", entry.method);
    report_bad_entry(error, error_size, at, what);
    return nullptr;
  }
  unsigned char header[zip_local_header_size];
  // The header must end before the central directory, and the || chain stops at the first failing
  // check, so no read happens past that limit.
  if (entry.local_offset + zip_local_header_size > dir.central_offset ||
      file_read_at(fd, range.begin + static_cast<int64_t>(entry.local_offset), header, sizeof header) != 0 ||
      load_le32(header) != zip_local_signature) {
    report_bad_entry(error, error_size, at, "its local header is missing or damaged");
    return nullptr;
  }
  // The local header's name and extra field may differ in length from the central one's.
  uint64_t data_offset = entry.local_offset + zip_local_header_size + load_le16(header + zip_local_name_length) +
                         load_le16(header + zip_local_extra_length);
  // For example, a data_offset of 42 with a compressed_size of 100 needs central_offset to be at
  // least 142.
  if (data_offset + entry.compressed_size > dir.central_offset) {
    report_bad_entry(error, error_size, at, "its data runs past the end of the entries");
    return nullptr;
  }
  // Stored data is copied as is, so both sizes must agree.
  if (entry.method == zip_method_stored && entry.compressed_size != entry.size) {
    report_bad_entry(error, error_size, at, "a stored entry whose sizes differ");
    return nullptr;
  }
  // The extra byte holds the trailing NUL and, for deflate, the overflow byte that inflate_entry
  // looks at.
  char* out = static_cast<char*>(malloc(entry.size + 1));
  if (!out) {
    report_bad_entry(error, error_size, at, "out of memory");
    return nullptr;
  }
  int64_t data_at = range.begin + static_cast<int64_t>(data_offset);
  if (entry.method == zip_method_stored) {
    if (file_read_at(fd, data_at, out, entry.size) != 0) {
      report_bad_entry(error, error_size, at, "cannot read its data");
      free(out);
      return nullptr;
    }
  } else {
    unsigned char* in = static_cast<unsigned char*>(malloc(entry.compressed_size + 1));
    int rc = -1;
    if (!in) {
      report_bad_entry(error, error_size, at, "out of memory");
    } else if (file_read_at(fd, data_at, in, entry.compressed_size) != 0) {
      report_bad_entry(error, error_size, at, "cannot read its data");
    } else {
      rc = inflate_entry(in, entry.compressed_size, out, entry.size, at, error, error_size);
    }
    // Frees in on every path; free(nullptr) does nothing.
    free(in);
    if (rc != 0) {
      free(out);
      return nullptr;
    }
  }
  // crc32(0, nullptr, 0) gives zlib's starting value, and the NUL is not covered.
  uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out), static_cast<uInt>(entry.size));
  if (crc != entry.crc) {
    report_bad_entry(error, error_size, at, "CRC mismatch");
    free(out);
    return nullptr;
  }
  // Written after the CRC check and past *size, so text entries read as C strings.
  out[entry.size] = '\0';
  *size = entry.size;
  return out;
}
