#include "tools/qirpack/archive/zip_writer.h"

#include <zlib.h>

namespace {

// 1980-01-01 00:00:00, the earliest time stamp a zip entry can hold: entries carry it
// whatever the files' times, so that the same input always gives the same bytes.
constexpr uint16_t fixed_dos_time = 0;
constexpr uint16_t fixed_dos_date = (0 << 9) | (1 << 5) | 1;

constexpr uint16_t method_stored = 0;
constexpr uint16_t method_deflated = 8;
constexpr uint16_t flag_utf8_names = 1 << 11;
// Made by MS-DOS-compatible hosts, format 2.0: no Unix permissions are stored.
constexpr uint16_t version_made_by = 20;

constexpr uint64_t zip32_limit = 0xffffffffu;

void put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

uint16_t version_needed(uint16_t method) { return method == method_deflated ? 20 : 10; }

int deflate_raw(const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return -1;
  out->resize(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out->data();
  zs.avail_out = static_cast<uInt>(out->size());
  int status = deflate(&zs, Z_FINISH);
  out->resize(zs.total_out);
  deflateEnd(&zs);
  return status == Z_STREAM_END ? 0 : -1;
}

}  // namespace

void zip_begin(zip_writer* zip, pack_sink* sink) {
  zip->sink = sink;
  zip->start = sink->written;
  zip->records.clear();
}

int zip_add(zip_writer* zip, const std::string& name, const std::vector<uint8_t>& data,
            std::string* err) {
  uint64_t offset = zip->sink->written - zip->start;
  if (data.size() >= zip32_limit || offset >= zip32_limit || zip->records.size() >= 0xffff ||
      name.size() > 0xffff) {
    *err = "archive too large for a zip file without zip64 extensions at \"" + name + "\"";
    return -1;
  }
  std::vector<uint8_t> packed;
  if (deflate_raw(data, &packed) != 0) {
    *err = "deflate failed for \"" + name + "\"";
    return -1;
  }
  zip_record r;
  r.name = name;
  r.flags = 0;
  for (unsigned char c : name)
    if (c >= 0x80) r.flags = flag_utf8_names;
  r.method = packed.size() < data.size() ? method_deflated : method_stored;
  r.crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  r.size = static_cast<uint32_t>(data.size());
  r.packed_size = static_cast<uint32_t>(r.method == method_deflated ? packed.size() : data.size());
  r.offset = static_cast<uint32_t>(offset);

  std::vector<uint8_t> header;
  put32(&header, 0x04034b50);
  put16(&header, version_needed(r.method));
  put16(&header, r.flags);
  put16(&header, r.method);
  put16(&header, fixed_dos_time);
  put16(&header, fixed_dos_date);
  put32(&header, r.crc);
  put32(&header, r.packed_size);
  put32(&header, r.size);
  put16(&header, static_cast<uint16_t>(name.size()));
  put16(&header, 0);  // no extra field: it would carry host time stamps
  header.insert(header.end(), name.begin(), name.end());
  sink_write(zip->sink, header.data(), header.size());
  const std::vector<uint8_t>& body = r.method == method_deflated ? packed : data;
  sink_write(zip->sink, body.data(), body.size());
  zip->records.push_back(r);
  return 0;
}

int zip_finish(zip_writer* zip, std::string* err) {
  uint64_t directory_offset = zip->sink->written - zip->start;
  std::vector<uint8_t> dir;
  for (const zip_record& r : zip->records) {
    put32(&dir, 0x02014b50);
    put16(&dir, version_made_by);
    put16(&dir, version_needed(r.method));
    put16(&dir, r.flags);
    put16(&dir, r.method);
    put16(&dir, fixed_dos_time);
    put16(&dir, fixed_dos_date);
    put32(&dir, r.crc);
    put32(&dir, r.packed_size);
    put32(&dir, r.size);
    put16(&dir, static_cast<uint16_t>(r.name.size()));
    put16(&dir, 0);  // extra field
    put16(&dir, 0);  // comment
    put16(&dir, 0);  // disk number
    put16(&dir, 0);  // internal attributes
    put32(&dir, 0);  // external attributes
    put32(&dir, r.offset);
    dir.insert(dir.end(), r.name.begin(), r.name.end());
  }
  if (directory_offset + dir.size() >= zip32_limit) {
    *err = "archive too large for a zip file without zip64 extensions";
    return -1;
  }
  uint16_t count = static_cast<uint16_t>(zip->records.size());
  std::vector<uint8_t> end;
  put32(&end, 0x06054b50);
  put16(&end, 0);  // this disk
  put16(&end, 0);  // disk with the directory
  put16(&end, count);
  put16(&end, count);
  put32(&end, static_cast<uint32_t>(dir.size()));
  put32(&end, static_cast<uint32_t>(directory_offset));
  put16(&end, 0);  // no comment: the trailer that follows is not part of the archive
  sink_write(zip->sink, dir.data(), dir.size());
  sink_write(zip->sink, end.data(), end.size());
  return 0;
}
