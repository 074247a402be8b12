#include "tools/qirpack/cli/listing.h"

#include <cinttypes>
#include <cstdio>
#include <span>
#include <vector>

#include "formats/archive_trailer.h"
#include "formats/trailer_lookup.h"
#include "formats/zip_layout.h"
#include "host/archive/file_io.h"
#include "host/archive/zip_directory.h"
#include "pe/pe_headers.h"
#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/image/launcher_image.h"
#include "tools/qirpack/image/launcher_version.h"
#include "tools/qirpack/image/resource_tree.h"
#include "tools/qirpack/image/rewrite_image.h"
#include "tools/qirpack/image/version_info.h"

namespace {

const char* method_name(uint16_t method) {
  switch (method) {
    case zip_method_stored:
      return "stored";
    case zip_method_deflated:
      return "deflate";
    default:
      return "other";
  }
}

// One "key: value" line.
void append_fact(std::string* out, const char* key, const std::string& value) {
  *out += key;
  *out += ": ";
  *out += value;
  *out += '\n';
}

// The version record of the launcher part: true when it has one that reads.
bool read_version_record(const std::vector<uint8_t>& launcher, const pe_headers& h, version_record* out) {
  resource_tree tree;
  std::string ignored;
  if (read_image_resources(launcher, h, &tree, &ignored) != 0) return false;
  resource_type* versions = find_resource_type(&tree, rt_version);
  if (!versions || versions->entries.empty() || versions->entries.front().languages.empty()) return false;
  return decode_version_record(versions->entries.front().languages.front().data, out) == 0;
}

// The launcher part's facts: the QIR version it was built from and the Lua its host
// carries, its clean slot, its cache-root record and its version record.
void describe_launcher(const std::vector<uint8_t>& launcher, const pe_headers& h, std::string* out) {
  std::string version = read_launcher_version(launcher), lua = read_carried_lua_version(launcher);
  append_fact(out, "launcher-version", version.empty() ? "none" : version);
  append_fact(out, "launcher-lua", lua.empty() ? "none" : lua);
  std::string value;
  size_t slot = 0;
  if (has_filled_clean_slot(launcher, &value))
    append_fact(out, "clean-slot", "filled QIR_CLEAN=" + value);
  else
    append_fact(out, "clean-slot", count_clean_slots(launcher, &slot) > 0 ? "empty" : "none");
  if (has_filled_cache_root(launcher, &value))
    append_fact(out, "cache-root", value);
  else
    append_fact(out, "cache-root", count_cache_root_records(launcher, &slot) > 0 ? "default" : "none");
  version_record record;
  if (read_version_record(launcher, h, &record)) {
    append_fact(out, "file-version", version_text(record.file_version));
    append_fact(out, "product-version", version_text(record.product_version));
    for (const auto& [key, text] : record.strings) append_fact(out, "version-string", key + "=" + text);
  } else {
    append_fact(out, "version-record", "none");
  }
}

// The archive and its entries, as the host's reader sees them. 0, or -1 with a message.
int describe_archive(const std::string& path, const std::vector<uint8_t>& bytes, const trailer_span& span,
                     std::string* out, std::string* err) {
  int fd = open_descriptor_for_reading(path_from_utf8(path));
  if (fd < 0) {
    *err = "cannot open " + path;
    return -1;
  }
  archive_range range{static_cast<int64_t>(span.archive_begin), static_cast<int64_t>(span.archive_end)};
  zip_directory dir;
  char error[512] = "";
  int status = read_zip_directory(fd, path.c_str(), range, &dir, error, sizeof error);
  file_close(fd);
  if (status != 0) {
    *err = error;
    return -1;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%zu entries, %" PRIu64 " bytes at offset %" PRIu64, dir.entries.size(),
                span.archive_end - span.archive_begin, span.archive_begin);
  append_fact(out, "archive", text);
  for (const zip_entry& e : dir.entries) {
    std::snprintf(text, sizeof text, "%10" PRIu64 " %10" PRIu64 " %-7s %08" PRIx32 " ", e.size, e.compressed_size,
                  method_name(e.method), e.crc);
    append_fact(out, "entry", text + e.name);
  }
  // Where qirpack found an entry, as its comment says ("shipped", "recorded,cpath", ...);
  // a native module without one was given on the command line.
  for (const zip_entry& e : dir.entries) {
    uint64_t at = span.archive_begin + e.comment_offset;
    std::string comment;
    if (at + e.comment_size <= bytes.size())
      comment.assign(reinterpret_cast<const char*>(bytes.data()) + at, e.comment_size);
    bool native = fold_name_case(e.name).ends_with(".dll");
    if (!comment.empty() || native)
      append_fact(out, "origin", (comment.empty() ? std::string("given") : comment) + " " + e.name);
  }
  return 0;
}

}  // namespace

int list_packed_file(const std::string& path, std::string* out, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_whole_file(path_from_utf8(path), &bytes, err) != 0) return -1;
  trailer_place place;
  if (look_up_trailer(memory_source(bytes), &place) != 0) {
    *err = path + " is not a packed file: no archive trailer at its end or before its signature";
    return -1;
  }
  trailer_span span;
  if (!trailer_has_tag(place.bytes) || trailer_archive_span(place.bytes, place.end, &span) != 0) {
    *err = path + " is not a packed file: its trailer is corrupt (tag or length)";
    return -1;
  }
  std::vector<uint8_t> launcher(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(span.archive_begin));
  pe_headers h;
  bool executable = !launcher.empty() && pe_parse_headers(launcher, &h) == pe_status::ok;

  out->clear();
  char name[trailer_cache_name_size + 1];
  read_trailer_cache_name(place.bytes, name);
  append_fact(out, "file", path);
  append_fact(out, "format", executable ? "packed executable" : "qir archive");
  append_fact(out, "cache-name", name);
  append_fact(out, "signed", place.signature_start < bytes.size() ? "yes" : "no");
  if (executable) describe_launcher(launcher, h, out);
  return describe_archive(path, bytes, span, out, err);
}
