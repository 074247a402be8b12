/*
 * Builds zip archives and packed files in memory for tests. make_fixture_zip writes each entry's
 * local header and data and gathers the central headers in a separate string; it then appends them
 * and the end record, noting every structure's offset. make_packed_file wraps a zip between a
 * prefix and a trailer. Zip fields go out little-endian, while the trailer's length is big-endian.
 */
#include "host/archive/zip_fixture.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

namespace {

void add16(std::string& s, unsigned v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}

void add32(std::string& s, unsigned long v) {
  add16(s, v & 0xffff);
  add16(s, (v >> 16) & 0xffff);
}

// Raw deflate, with negative window bits and so no zlib header, as zip entries hold it; a single
// Z_FINISH call fits because the buffer is deflateBound plus some slack.
std::string deflate_raw(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

void put_le16(std::string& s, size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xff);
  s[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void put_le32(std::string& s, size_t at, unsigned long v) {
  put_le16(s, at, v & 0xffff);
  put_le16(s, at + 2, (v >> 16) & 0xffff);
}

fixture_zip make_fixture_zip(const std::vector<fixture_entry>& entries) {
  fixture_zip z;
  std::string central;
  for (const fixture_entry& e : entries) {
    std::string stored = e.method == 8 ? deflate_raw(e.data) : e.data;
    // Taken over the uncompressed data, which the reader checks after inflating.
    unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    size_t local = z.bytes.size();
    z.local_offsets.push_back(local);
    std::string& s = z.bytes;
    add32(s, 0x04034b50);
    add16(s, 20);
    add16(s, 0);
    add16(s, static_cast<unsigned>(e.method));
    add16(s, 0);
    add16(s, 0);
    add32(s, crc);
    add32(s, stored.size());
    add32(s, e.data.size());
    add16(s, static_cast<unsigned>(e.name.size()));
    add16(s, 4);  // an extra field the central header lacks, as some writers leave
    s += e.name;
    // Four bytes, to match the extra length of 4 declared above.
    s += std::string("\xfe\xca\0\0", 4);
    z.data_offsets.push_back(s.size());
    s += stored;

    // Relative to the central string until cd_offset is known after all the local parts.
    z.central_offsets.push_back(central.size());
    add32(central, 0x02014b50);
    add16(central, 20);
    add16(central, 20);
    add16(central, 0);
    add16(central, static_cast<unsigned>(e.method));
    add16(central, 0);
    add16(central, 0);
    add32(central, crc);
    add32(central, stored.size());
    add32(central, e.data.size());
    add16(central, static_cast<unsigned>(e.name.size()));
    // Extra and comment lengths, disk start and internal attributes, then external attributes and
    // the local header's offset.
    add16(central, 0);
    add16(central, 0);
    add16(central, 0);
    add16(central, 0);
    add32(central, 0);
    add32(central, local);
    central += e.name;
  }
  size_t cd_offset = z.bytes.size();
  for (size_t& off : z.central_offsets) off += cd_offset;
  z.bytes += central;
  z.end_offset = z.bytes.size();
  // The record is 22 bytes with an empty comment, and it ends the zip.
  add32(z.bytes, 0x06054b50);
  add16(z.bytes, 0);
  add16(z.bytes, 0);
  add16(z.bytes, static_cast<unsigned>(entries.size()));
  add16(z.bytes, static_cast<unsigned>(entries.size()));
  add32(z.bytes, central.size());
  add32(z.bytes, cd_offset);
  add16(z.bytes, 0);
  return z;
}

std::string make_packed_file(const std::string& prefix, const std::string& zip) {
  std::string s = prefix + zip;
  s += std::string(40, 'a');
  s += std::string("\0CACHE", 6);
  // 46 = 40 filler bytes + the 6-byte cache name, so a 100-byte zip gives a length of 146.
  unsigned long length = zip.size() + 46;
  s.push_back(static_cast<char>((length >> 24) & 0xff));
  s.push_back(static_cast<char>((length >> 16) & 0xff));
  s.push_back(static_cast<char>((length >> 8) & 0xff));
  s.push_back(static_cast<char>(length & 0xff));
  s += "\nQIR.pm\n";
  return s;
}

std::string write_temp_file(const std::string& bytes) {
  const char* dir = getenv("TMPDIR");
  std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qirzip-test-XXXXXX";
  // mkstemp rewrites the XXXXXX in place, which is why the writable path.data() is passed.
  int fd = mkstemp(path.data());
  // Any failure to create or fill the file aborts the process.
  if (fd < 0) abort();
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
  close(fd);
  return path;
}
