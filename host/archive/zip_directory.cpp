/*
 * Reads a zip archive's central directory out of a byte range of an open file. read_zip_directory
 * reads the range's last bytes, find_end_record locates the end record, and the record is checked
 * against what this reader accepts. parse_entries then turns the directory it points to into
 * entries sorted by name, which find_zip_entry searches by bisection. Offsets count from
 * range.begin, so an archive behind a prefix reads like a standalone one. Each -1 comes with a
 * message naming path.
 */
#include "host/archive/zip_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "byte_order/byte_order.h"
#include "formats/zip_layout.h"
#include "host/archive/file_io.h"

namespace {

void report_corrupt(char* error, size_t error_size, const char* path, const char* what) {
  snprintf(error, error_size, "corrupt application archive in %s: %s", path, what);
}

// Offset of the end record within the tail, or -1: the last signature whose comment
// length reaches exactly to the end of the archive.
long find_end_record(const std::vector<unsigned char>& tail) {
  if (tail.size() < zip_end_record_size) return -1;
  // pos runs from tail.size() - zip_end_record_size down to 0, since pos-- > 0 tests before it
  // decrements; scanning backward makes the match nearest the end win.
  for (size_t pos = tail.size() - zip_end_record_size + 1; pos-- > 0;) {
    const unsigned char* p = tail.data() + pos;
    if (load_le32(p) == zip_end_signature &&
        pos + zip_end_record_size + load_le16(p + zip_end_comment_length) == tail.size())
      return static_cast<long>(pos);
  }
  return -1;
}

// Needs out->central_offset set beforehand, because each comment_offset is computed from it.
int parse_entries(const std::vector<unsigned char>& cd, unsigned count, const char* path, zip_directory* out,
                  char* error, size_t error_size) {
  size_t pos = 0;
  out->entries.reserve(count);
  for (unsigned i = 0; i < count; i++) {
    // cd.size() - pos cannot wrap, because pos only grows by a total already checked to fit.
    if (cd.size() - pos < zip_central_header_size || load_le32(cd.data() + pos) != zip_central_signature) {
      report_corrupt(error, error_size, path, "a central directory entry is damaged");
      return -1;
    }
    const unsigned char* h = cd.data() + pos;
    size_t name_len = load_le16(h + zip_central_name_length);
    size_t total = zip_central_header_size + name_len + load_le16(h + zip_central_extra_length) +
                   load_le16(h + zip_central_comment_length);
    if (cd.size() - pos < total) {
      report_corrupt(error, error_size, path, "a central directory entry runs past the directory");
      return -1;
    }
    zip_entry e;
    e.flags = load_le16(h + zip_central_flags);
    e.method = load_le16(h + zip_central_method);
    e.crc = load_le32(h + zip_central_crc);
    e.compressed_size = load_le32(h + zip_central_packed_size);
    e.size = load_le32(h + zip_central_size);
    e.local_offset = load_le32(h + zip_central_local_offset);
    // A marked field means the real value sits in a zip64 extra field, which is not parsed here.
    if (e.compressed_size == zip64_size_mark || e.size == zip64_size_mark || e.local_offset == zip64_size_mark) {
      report_corrupt(error, error_size, path, "zip64 entries are not supported");
      return -1;
    }
    e.name.assign(reinterpret_cast<const char*>(h + zip_central_header_size), name_len);
    e.comment_size = load_le16(h + zip_central_comment_length);
    // The comment is the last variable field and ends at pos + total: central_offset 1000, pos 46,
    // total 60 and an 8-byte comment give 1000 + 46 + 60 - 8 = 1098.
    e.comment_offset = out->central_offset + pos + total - e.comment_size;
    std::replace(e.name.begin(), e.name.end(), '\\', '/');
    out->entries.push_back(std::move(e));
    pos += total;
  }
  if (pos != cd.size()) {
    report_corrupt(error, error_size, path, "the central directory holds more than its entries");
    return -1;
  }
  // stable_sort keeps entries with equal names in their stored order, which is how the first
  // stored one wins in find_zip_entry.
  std::stable_sort(out->entries.begin(), out->entries.end(),
                   [](const zip_entry& a, const zip_entry& b) { return a.name < b.name; });
  return 0;
}

}  // namespace

int read_zip_directory(int fd, const char* path, const archive_range& range, zip_directory* out, char* error,
                       size_t error_size) {
  uint64_t length = static_cast<uint64_t>(range.end - range.begin);
  // The end record can start no further back than its own size plus the longest comment; a shorter
  // archive is read whole.
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(length, zip_end_record_size + zip_max_comment));
  std::vector<unsigned char> tail(tail_size);
  if (file_read_at(fd, range.end - static_cast<int64_t>(tail_size), tail.data(), tail_size) != 0) {
    report_corrupt(error, error_size, path, "cannot read its end");
    return -1;
  }
  long at = find_end_record(tail);
  if (at < 0) {
    report_corrupt(error, error_size, path, "no end of central directory record (not a zip archive)");
    return -1;
  }
  const unsigned char* end = tail.data() + at;
  // Turns the position in the tail into an offset from range.begin: length 5000, tail 4000 and at
  // 3978 give 5000 - 4000 + 3978 = 4978.
  uint64_t end_offset = length - tail_size + static_cast<uint64_t>(at);
  unsigned disk = load_le16(end + zip_end_disk);
  unsigned cd_disk = load_le16(end + zip_end_directory_disk);
  unsigned disk_entries = load_le16(end + zip_end_disk_entries);
  unsigned count = load_le16(end + zip_end_entries);
  uint64_t cd_size = load_le32(end + zip_end_directory_size);
  uint64_t cd_offset = load_le32(end + zip_end_directory_offset);
  if (count == zip64_count_mark || cd_size == zip64_size_mark || cd_offset == zip64_size_mark) {
    report_corrupt(error, error_size, path, "zip64 archives are not supported");
    return -1;
  }
  if (disk != 0 || cd_disk != 0 || disk_entries != count) {
    report_corrupt(error, error_size, path, "multi-part archives are not supported");
    return -1;
  }
  // Offsets count from the start of the archive, so the directory must end right where
  // the end record begins.
  if (cd_offset + cd_size != end_offset) {
    report_corrupt(error, error_size, path, "the central directory is not where its end record says");
    return -1;
  }
  // The equality check above bounds cd_size by the range's length.
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (file_read_at(fd, range.begin + static_cast<int64_t>(cd_offset), cd.data(), cd.size()) != 0) {
    report_corrupt(error, error_size, path, "cannot read the central directory");
    return -1;
  }
  // An earlier -1 leaves out untouched, while a -1 from parse_entries may leave some entries in
  // it.
  out->entries.clear();
  out->central_offset = cd_offset;
  return parse_entries(cd, count, path, out, error, error_size);
}

const zip_entry* find_zip_entry(const zip_directory& dir, const char* name) {
  auto it = std::lower_bound(dir.entries.begin(), dir.entries.end(), name,
                             [](const zip_entry& e, const char* n) { return e.name < n; });
  // lower_bound gives the first entry not less than name, so equality must still be checked.
  if (it == dir.entries.end() || it->name != name) return nullptr;
  return &*it;
}
