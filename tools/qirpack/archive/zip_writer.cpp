#include "tools/qirpack/archive/zip_writer.h"

#include <zlib.h>

#include "byte_order/byte_order.h"
#include "formats/zip_layout.h"

namespace {

// 1980-01-01 00:00:00, the earliest time stamp a zip entry can hold: entries carry it
// whatever the files' times, so that the same input always gives the same bytes.
constexpr uint16_t fixed_dos_time = 0;
constexpr uint16_t fixed_dos_date = (0 << 9) | (1 << 5) | 1;

// Made by MS-DOS-compatible hosts, format 2.0: no Unix permissions are stored.
constexpr uint16_t version_made_by = 20;

uint16_t version_needed(uint16_t method) { return method == zip_method_deflated ? 20 : 10; }

int deflate_raw(const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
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

int zip_add(zip_writer* zip, const std::string& name, const std::vector<uint8_t>& data, const std::string& comment,
            std::string* err) {
  uint64_t offset = zip->sink->written - zip->start;
  if (data.size() >= zip64_size_mark || offset >= zip64_size_mark || zip->records.size() >= zip64_count_mark ||
      name.size() > 0xffff || comment.size() > 0xffff) {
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
  r.comment = comment;
  r.flags = 0;
  for (unsigned char c : name)
    if (c >= 0x80) r.flags = zip_flag_utf8_names;
  r.method = packed.size() < data.size() ? zip_method_deflated : zip_method_stored;
  r.crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  r.size = static_cast<uint32_t>(data.size());
  r.packed_size = static_cast<uint32_t>(r.method == zip_method_deflated ? packed.size() : data.size());
  r.offset = static_cast<uint32_t>(offset);

  // No extra field: it would carry host time stamps.
  uint8_t header[zip_local_header_size] = {};
  store_le32(header, zip_local_signature);
  store_le16(header + zip_local_version_needed, version_needed(r.method));
  store_le16(header + zip_local_flags, r.flags);
  store_le16(header + zip_local_method, r.method);
  store_le16(header + zip_local_time, fixed_dos_time);
  store_le16(header + zip_local_date, fixed_dos_date);
  store_le32(header + zip_local_crc, r.crc);
  store_le32(header + zip_local_packed_size, r.packed_size);
  store_le32(header + zip_local_size, r.size);
  store_le16(header + zip_local_name_length, static_cast<uint16_t>(name.size()));
  sink_write(zip->sink, header, sizeof header);
  sink_write(zip->sink, name.data(), name.size());
  const std::vector<uint8_t>& body = r.method == zip_method_deflated ? packed : data;
  sink_write(zip->sink, body.data(), body.size());
  zip->records.push_back(r);
  return 0;
}

int zip_finish(zip_writer* zip, std::string* err) {
  uint64_t directory_offset = zip->sink->written - zip->start;
  // No extra field, disk 0, no attributes; a comment where qirpack gave one.
  std::vector<uint8_t> dir;
  for (const zip_record& r : zip->records) {
    uint8_t header[zip_central_header_size] = {};
    store_le32(header, zip_central_signature);
    store_le16(header + zip_central_version_made_by, version_made_by);
    store_le16(header + zip_central_version_needed, version_needed(r.method));
    store_le16(header + zip_central_flags, r.flags);
    store_le16(header + zip_central_method, r.method);
    store_le16(header + zip_central_time, fixed_dos_time);
    store_le16(header + zip_central_date, fixed_dos_date);
    store_le32(header + zip_central_crc, r.crc);
    store_le32(header + zip_central_packed_size, r.packed_size);
    store_le32(header + zip_central_size, r.size);
    store_le16(header + zip_central_name_length, static_cast<uint16_t>(r.name.size()));
    store_le16(header + zip_central_comment_length, static_cast<uint16_t>(r.comment.size()));
    store_le32(header + zip_central_local_offset, r.offset);
    dir.insert(dir.end(), header, header + sizeof header);
    dir.insert(dir.end(), r.name.begin(), r.name.end());
    dir.insert(dir.end(), r.comment.begin(), r.comment.end());
  }
  if (directory_offset + dir.size() >= zip64_size_mark) {
    *err = "archive too large for a zip file without zip64 extensions";
    return -1;
  }
  // One disk, and no comment: the trailer that follows is not part of the archive.
  uint16_t count = static_cast<uint16_t>(zip->records.size());
  uint8_t end[zip_end_record_size] = {};
  store_le32(end, zip_end_signature);
  store_le16(end + zip_end_disk_entries, count);
  store_le16(end + zip_end_entries, count);
  store_le32(end + zip_end_directory_size, static_cast<uint32_t>(dir.size()));
  store_le32(end + zip_end_directory_offset, static_cast<uint32_t>(directory_offset));
  sink_write(zip->sink, dir.data(), dir.size());
  sink_write(zip->sink, end, sizeof end);
  return 0;
}
