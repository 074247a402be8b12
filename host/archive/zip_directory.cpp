#include "host/archive/zip_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/archive/file_io.h"

namespace {

constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr size_t end_record_size = 22;
constexpr size_t central_header_size = 46;
constexpr size_t max_comment = 0xffff;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void corrupt(char* error, size_t error_size, const char* path, const char* what) {
  snprintf(error, error_size, "corrupt application archive in %s: %s", path, what);
}

// Offset of the end record within the tail, or -1: the last signature whose comment
// length reaches exactly to the end of the archive.
long find_end_record(const std::vector<unsigned char>& tail) {
  if (tail.size() < end_record_size) return -1;
  for (size_t pos = tail.size() - end_record_size + 1; pos-- > 0;) {
    const unsigned char* p = tail.data() + pos;
    if (le32(p) == end_signature && pos + end_record_size + le16(p + 20) == tail.size())
      return static_cast<long>(pos);
  }
  return -1;
}

int parse_entries(const std::vector<unsigned char>& cd, unsigned count, const char* path,
                  zip_directory* out, char* error, size_t error_size) {
  size_t pos = 0;
  out->entries.reserve(count);
  for (unsigned i = 0; i < count; i++) {
    if (cd.size() - pos < central_header_size || le32(cd.data() + pos) != central_signature) {
      corrupt(error, error_size, path, "a central directory entry is damaged");
      return -1;
    }
    const unsigned char* h = cd.data() + pos;
    size_t name_len = le16(h + 28);
    size_t total = central_header_size + name_len + le16(h + 30) + le16(h + 32);
    if (cd.size() - pos < total) {
      corrupt(error, error_size, path, "a central directory entry runs past the directory");
      return -1;
    }
    zip_entry e;
    e.flags = le16(h + 8);
    e.method = le16(h + 10);
    e.crc = le32(h + 16);
    e.compressed_size = le32(h + 20);
    e.size = le32(h + 24);
    e.local_offset = le32(h + 42);
    if (e.compressed_size == 0xffffffff || e.size == 0xffffffff || e.local_offset == 0xffffffff) {
      corrupt(error, error_size, path, "zip64 entries are not supported");
      return -1;
    }
    e.name.assign(reinterpret_cast<const char*>(h + central_header_size), name_len);
    std::replace(e.name.begin(), e.name.end(), '\\', '/');
    out->entries.push_back(std::move(e));
    pos += total;
  }
  if (pos != cd.size()) {
    corrupt(error, error_size, path, "the central directory holds more than its entries");
    return -1;
  }
  std::stable_sort(out->entries.begin(), out->entries.end(),
                   [](const zip_entry& a, const zip_entry& b) { return a.name < b.name; });
  return 0;
}

}  // namespace

int read_zip_directory(int fd, const char* path, const archive_range& range, zip_directory* out,
                       char* error, size_t error_size) {
  uint64_t length = static_cast<uint64_t>(range.end - range.begin);
  size_t tail_size = static_cast<size_t>(std::min<uint64_t>(length, end_record_size + max_comment));
  std::vector<unsigned char> tail(tail_size);
  if (file_read_at(fd, range.end - static_cast<int64_t>(tail_size), tail.data(), tail_size) != 0) {
    corrupt(error, error_size, path, "cannot read its end");
    return -1;
  }
  long at = find_end_record(tail);
  if (at < 0) {
    corrupt(error, error_size, path, "no end of central directory record (not a zip archive)");
    return -1;
  }
  const unsigned char* end = tail.data() + at;
  uint64_t end_offset = length - tail_size + static_cast<uint64_t>(at);
  unsigned disk = le16(end + 4), cd_disk = le16(end + 6);
  unsigned disk_entries = le16(end + 8), count = le16(end + 10);
  uint64_t cd_size = le32(end + 12), cd_offset = le32(end + 16);
  if (count == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    corrupt(error, error_size, path, "zip64 archives are not supported");
    return -1;
  }
  if (disk != 0 || cd_disk != 0 || disk_entries != count) {
    corrupt(error, error_size, path, "multi-part archives are not supported");
    return -1;
  }
  // Offsets count from the start of the archive, so the directory must end right where
  // the end record begins.
  if (cd_offset + cd_size != end_offset) {
    corrupt(error, error_size, path, "the central directory is not where its end record says");
    return -1;
  }
  std::vector<unsigned char> cd(static_cast<size_t>(cd_size));
  if (file_read_at(fd, range.begin + static_cast<int64_t>(cd_offset), cd.data(), cd.size()) != 0) {
    corrupt(error, error_size, path, "cannot read the central directory");
    return -1;
  }
  out->entries.clear();
  out->central_offset = cd_offset;
  return parse_entries(cd, count, path, out, error, error_size);
}

const zip_entry* find_zip_entry(const zip_directory& dir, const char* name) {
  auto it = std::lower_bound(dir.entries.begin(), dir.entries.end(), name,
                             [](const zip_entry& e, const char* n) { return e.name < n; });
  if (it == dir.entries.end() || it->name != name) return nullptr;
  return &*it;
}
