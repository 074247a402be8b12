#include "tools/qirpack/archive/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "byte_order/byte_order.h"
#include "formats/zip_layout.h"
#include "tools/qirpack/files/file_io.h"

namespace {

// 1980-01-01 00:00:00, the earliest time stamp a zip entry can hold: entries carry it
// whatever the files' times, so that the same input always gives the same bytes.
constexpr uint16_t fixed_dos_time = 0;
constexpr uint16_t fixed_dos_date = (0 << 9) | (1 << 5) | 1;

// Made by MS-DOS-compatible hosts, format 2.0: no Unix permissions are stored.
constexpr uint16_t version_made_by = 20;

uint16_t version_needed(uint16_t method) { return method == zip_method_deflated ? 20 : 10; }

// Raw deflate at the best compression: the archive's one setting, for both paths.
int deflate_start(z_stream* zs) { return deflateInit2(zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); }

int deflate_raw(const std::vector<uint8_t>& data, std::vector<uint8_t>* out) {
  z_stream zs{};
  if (deflate_start(&zs) != Z_OK) return -1;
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

namespace {

// The limits of a zip file without zip64, for an entry of size bytes at the sink's place.
int check_entry_limits(const zip_writer* zip, const std::string& name, uint64_t size, const std::string& comment,
                       std::string* err) {
  uint64_t offset = zip->sink->written - zip->start;
  if (size >= zip64_size_mark || offset >= zip64_size_mark || zip->records.size() >= zip64_count_mark ||
      name.size() > 0xffff || comment.size() > 0xffff) {
    *err = "archive too large for a zip file without zip64 extensions at \"" + name + "\"";
    return -1;
  }
  return 0;
}

// The record of an entry whose content is known, ready for its local header.
zip_record make_record(const zip_writer* zip, const std::string& name, const std::string& comment, uint32_t crc,
                       uint64_t size, uint64_t packed_size) {
  zip_record r;
  r.name = name;
  r.comment = comment;
  r.flags = 0;
  for (unsigned char c : name)
    if (c >= 0x80) r.flags = zip_flag_utf8_names;
  r.method = packed_size < size ? zip_method_deflated : zip_method_stored;
  r.crc = crc;
  r.size = static_cast<uint32_t>(size);
  r.packed_size = static_cast<uint32_t>(r.method == zip_method_deflated ? packed_size : size);
  r.offset = static_cast<uint32_t>(zip->sink->written - zip->start);
  return r;
}

void write_local_header(zip_writer* zip, const zip_record& r) {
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
  store_le16(header + zip_local_name_length, static_cast<uint16_t>(r.name.size()));
  sink_write(zip->sink, header, sizeof header);
  sink_write(zip->sink, r.name.data(), r.name.size());
}

// A write that failed, as the system said it (a full disk says so, before any rule of
// the archive's size is looked at).
int write_failure(const zip_writer* zip, std::string* err) {
  *err = std::string("cannot write the output: ") + std::strerror(zip->sink->error ? zip->sink->error : EIO);
  return -1;
}

// Where a streamed entry's deflated bytes wait until its header is written: memory up to
// the writer's limit, then a scratch file.
struct deflated_store {
  std::vector<uint8_t> memory;
  std::FILE* spill = nullptr;
  ~deflated_store() {
    if (spill) std::fclose(spill);
  }
};

int keep_deflated(zip_writer* zip, deflated_store* store, const uint8_t* bytes, size_t n, std::string* err) {
  if (n == 0) return 0;
  if (!store->spill && store->memory.size() + n <= zip->memory_limit) {
    store->memory.insert(store->memory.end(), bytes, bytes + n);
    return 0;
  }
  if (!store->spill) {
    store->spill = open_spill_file(zip->spill_beside, err);
    if (!store->spill) return -1;
    errno = 0;
    if (!store->memory.empty() &&
        std::fwrite(store->memory.data(), 1, store->memory.size(), store->spill) != store->memory.size()) {
      *err = std::string("cannot write a scratch file: ") + std::strerror(short_write_errno());
      return -1;
    }
    store->memory = std::vector<uint8_t>();
  }
  errno = 0;
  if (std::fwrite(bytes, 1, n, store->spill) != n) {
    *err = std::string("cannot write a scratch file: ") + std::strerror(short_write_errno());
    return -1;
  }
  return 0;
}

// Copies the deflated bytes kept in store into the sink.
int write_deflated(zip_writer* zip, deflated_store* store, std::string* err) {
  if (!store->spill) {
    sink_write(zip->sink, store->memory.data(), store->memory.size());
    return zip->sink->failed ? write_failure(zip, err) : 0;
  }
  if (std::fflush(store->spill) != 0 || std::fseek(store->spill, 0, SEEK_SET) != 0) {
    *err = std::string("cannot read a scratch file back: ") + std::strerror(errno);
    return -1;
  }
  std::vector<uint8_t> chunk(1u << 20);
  for (;;) {
    size_t n = std::fread(chunk.data(), 1, chunk.size(), store->spill);
    sink_write(zip->sink, chunk.data(), n);
    if (zip->sink->failed) return write_failure(zip, err);
    if (n < chunk.size()) break;
  }
  if (std::ferror(store->spill)) {
    *err = "cannot read a scratch file back";
    return -1;
  }
  return 0;
}

constexpr size_t stream_chunk = 1u << 20;

struct z_stream_owner {
  z_stream zs{};
  bool live = false;
  ~z_stream_owner() {
    if (live) deflateEnd(&zs);
  }
};

}  // namespace

int zip_add(zip_writer* zip, const std::string& name, const std::vector<uint8_t>& data, const std::string& comment,
            std::string* err) {
  if (check_entry_limits(zip, name, data.size(), comment, err) != 0) return -1;
  std::vector<uint8_t> packed;
  if (deflate_raw(data, &packed) != 0) {
    *err = "deflate failed for \"" + name + "\"";
    return -1;
  }
  uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  zip_record r = make_record(zip, name, comment, crc, data.size(), packed.size());
  write_local_header(zip, r);
  const std::vector<uint8_t>& body = r.method == zip_method_deflated ? packed : data;
  sink_write(zip->sink, body.data(), body.size());
  if (zip->sink->failed) return write_failure(zip, err);
  zip->records.push_back(r);
  return 0;
}

int zip_add_stream(zip_writer* zip, const std::string& name, const byte_reader& reader, const std::string& comment,
                   std::string* err) {
  if (check_entry_limits(zip, name, 0, comment, err) != 0) return -1;
  z_stream_owner z;
  if (deflate_start(&z.zs) != Z_OK) {
    *err = "deflate failed for \"" + name + "\"";
    return -1;
  }
  z.live = true;
  deflated_store store;
  std::vector<uint8_t> in(stream_chunk), out(stream_chunk / 4);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0, packed = 0;
  // The deflated bytes have grown past the content read: the entry is stored, and the
  // rest is only read for its CRC-32 and size.
  bool stored = false;
  for (bool end = false; !end;) {
    long long n = reader.read(reader.context, in.data(), in.size(), err);
    if (n < 0) return -1;
    end = n == 0;
    crc = crc32(crc, in.data(), static_cast<uInt>(n));
    size += static_cast<uint64_t>(n);
    if (zip->on_read) zip->on_read(zip->on_read_context, size);
    if (size >= zip64_size_mark) return check_entry_limits(zip, name, size, comment, err);
    if (stored) continue;
    z.zs.next_in = in.data();
    z.zs.avail_in = static_cast<uInt>(n);
    do {
      z.zs.next_out = out.data();
      z.zs.avail_out = static_cast<uInt>(out.size());
      int status = deflate(&z.zs, end ? Z_FINISH : Z_NO_FLUSH);
      if (status == Z_STREAM_ERROR) {
        *err = "deflate failed for \"" + name + "\"";
        return -1;
      }
      size_t made = out.size() - z.zs.avail_out;
      packed += made;
      if (keep_deflated(zip, &store, out.data(), made, err) != 0) return -1;
    } while (z.zs.avail_out == 0);
    // Deflated bytes only grow: once they reach the whole content's size, the entry is
    // stored whatever the rest gives (a content that is not of that size fails below).
    if (!end && packed >= reader.size) {
      stored = true;
      deflated_store none;
      std::swap(store.memory, none.memory);
      std::swap(store.spill, none.spill);
    }
  }
  if (stored && size != reader.size) {
    *err = "\"" + name + "\" changed while it was being packed";
    return -1;
  }
  zip_record r = make_record(zip, name, comment, static_cast<uint32_t>(crc), size, stored ? size : packed);
  write_local_header(zip, r);
  if (zip->sink->failed) return write_failure(zip, err);
  if (r.method == zip_method_deflated) {
    if (write_deflated(zip, &store, err) != 0) return -1;
  } else {
    // Stored: the content once more, checked against the first reading.
    if (reader.rewind(reader.context, err) != 0) return -1;
    uLong again = crc32(0, nullptr, 0);
    uint64_t copied = 0;
    for (;;) {
      long long n = reader.read(reader.context, in.data(), in.size(), err);
      if (n < 0) return -1;
      if (n == 0 || copied + static_cast<uint64_t>(n) > size) break;
      again = crc32(again, in.data(), static_cast<uInt>(n));
      copied += static_cast<uint64_t>(n);
      sink_write(zip->sink, in.data(), static_cast<size_t>(n));
      if (zip->sink->failed) return write_failure(zip, err);
    }
    if (copied != size || again != crc) {
      *err = "\"" + name + "\" changed while it was being packed";
      return -1;
    }
  }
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
