/*
 * Reads a packed executable or a .qir archive back and turns what it finds into "key: value"
 * lines. list_packed_file opens the file and hands the descriptor to list_open_file. That function
 * finds the trailer through a byte_source over the descriptor and takes every byte before the
 * archive as the launcher part. Only when that part parses as PE headers does describe_launcher
 * add the launcher facts. describe_archive then reads the zip central directory inside the
 * trailer's span and adds the archive, entry and origin lines; *out is cleared only after the
 * trailer has been checked.
 */
#include "tools/qirpack/cli/listing.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "byte_order/byte_order.h"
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
#include "tools/qirpack/image/manifest.h"
#include "tools/qirpack/image/resource_tree.h"
#include "tools/qirpack/image/rewrite_image.h"
#include "tools/qirpack/image/version_info.h"

namespace {

// Names a zip method code for the entry lines; any code other than stored or deflated prints as
// "other", with no number.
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

// The first leaf of a resource type, or nullptr.
const resource_leaf* first_leaf(resource_tree* tree, uint16_t type) {
  // Looks only at the type's first entry and that entry's first language; a type with no entries,
  // or an entry with no languages, counts as absent.
  resource_type* t = find_resource_type(tree, type);
  if (!t || t->entries.empty() || t->entries.front().languages.empty()) return nullptr;
  return &t->entries.front().languages.front();
}

// The version record of the launcher part: true when it has one that reads.
bool read_version_record(resource_tree* tree, version_record* out) {
  // A missing leaf and a record that decode_version_record rejects with a nonzero status both give
  // false, and the caller prints "version-record: none" for either.
  const resource_leaf* leaf = first_leaf(tree, rt_version);
  return leaf && decode_version_record(leaf->data, out) == 0;
}

// The icon group Explorer shows (the first): its images' sizes, "2 images (16x16, 32x32)".
std::string describe_icon(resource_tree* tree) {
  const resource_leaf* leaf = first_leaf(tree, rt_group_icon);
  // The data is read as an icon group directory: a 6-byte header whose count is the little-endian
  // 16-bit value at offset 4, then 14-byte entries whose first two bytes are width and height.
  if (!leaf || leaf->data.size() < 6) return "none";
  const std::vector<uint8_t>& d = leaf->data;
  size_t count = load_le16(&d[4]);
  std::string sizes;
  size_t shown = 0;
  // Stops at count or at the last whole entry, whichever comes first, and shown counts only
  // entries actually read: with count 3 and 34 bytes, 6+14*2=34 fits the second entry but
  // 6+14*3=48 does not, so the line says "2 images".
  for (size_t i = 0; i < count && 6 + 14 * (i + 1) <= d.size(); i++, shown++) {
    // A zero width or height byte stands for 256, so such an image prints as 256x256 rather than
    // 0x0.
    unsigned w = d[6 + 14 * i] ? d[6 + 14 * i] : 256, h = d[7 + 14 * i] ? d[7 + 14 * i] : 256;
    sizes += (sizes.empty() ? "" : ", ") + std::to_string(w) + "x" + std::to_string(h);
  }
  return std::to_string(shown) + (shown == 1 ? " image" : " images") + (sizes.empty() ? "" : " (" + sizes + ")");
}

// The manifest: its size and the code page it asks for.
std::string describe_manifest(resource_tree* tree) {
  const resource_leaf* leaf = first_leaf(tree, rt_manifest);
  if (!leaf) return "none";
  // The manifest bytes are copied unchanged into a string for manifest_code_page; an empty result
  // leaves out the code-page part, giving just "N bytes".
  std::string text(leaf->data.begin(), leaf->data.end());
  std::string code_page = manifest_code_page(text);
  return std::to_string(leaf->data.size()) + " bytes" + (code_page.empty() ? "" : ", activeCodePage " + code_page);
}

// The launcher part's facts: the QIR version it was built from and the Lua its host
// carries, its clean slot, its cache-root record and its version record.
void describe_launcher(const std::vector<uint8_t>& launcher, const pe_headers& h, std::string* out) {
  std::string version = read_launcher_version(launcher), lua = read_carried_lua_version(launcher);
  append_fact(out, "launcher-version", version.empty() ? "none" : version);
  append_fact(out, "launcher-lua", lua.empty() ? "none" : lua);
  std::string value;
  size_t slot = 0;
  // Three states each: a filled slot prints its QIR_CLEAN value, a slot found but unfilled prints
  // "empty", and no slot prints "none"; the cache-root record below does the same with "default"
  // for unfilled. slot only receives the counters' output and is never read.
  if (has_filled_clean_slot(launcher, &value))
    append_fact(out, "clean-slot", "filled QIR_CLEAN=" + value);
  else
    append_fact(out, "clean-slot", count_clean_slots(launcher, &slot) > 0 ? "empty" : "none");
  if (has_filled_cache_root(launcher, &value))
    append_fact(out, "cache-root", value);
  else
    append_fact(out, "cache-root", count_cache_root_records(launcher, &slot) > 0 ? "default" : "none");
  uint64_t at = 0;
  // at receives the file offset of the subsystem field; if pe_subsystem_field fails the value
  // stays 0 and prints as "other (0)".
  uint16_t subsystem = pe_subsystem_field(launcher, &at) == 0 ? load_le16(&launcher[at]) : 0;
  append_fact(out, "subsystem",
              subsystem == pe_subsystem_console   ? "console"
              : subsystem == pe_subsystem_windows ? "windowed"
                                                  : "other (" + std::to_string(subsystem) + ")");
  resource_tree tree;
  std::string ignored;
  // The resource reader's message is dropped: unreadable resources only turn the icon, manifest
  // and version lines into "none".
  bool resources = read_image_resources(launcher, h, &tree, &ignored) == 0;
  append_fact(out, "icon", resources ? describe_icon(&tree) : "none");
  append_fact(out, "manifest", resources ? describe_manifest(&tree) : "none");
  version_record record;
  // Either the file-version, product-version and version-string lines appear or the single
  // "version-record: none" line does, never both.
  if (resources && read_version_record(&tree, &record)) {
    append_fact(out, "file-version", version_text(record.file_version));
    append_fact(out, "product-version", version_text(record.product_version));
    for (const auto& [key, text] : record.strings) append_fact(out, "version-string", key + "=" + text);
  } else {
    append_fact(out, "version-record", "none");
  }
}

// The archive and its entries, as the host's reader sees them. 0, or -1 with a message.
int describe_archive(int fd, const std::string& path, const trailer_span& span, std::string* out, std::string* err) {
  archive_range range{static_cast<int64_t>(span.archive_begin), static_cast<int64_t>(span.archive_end)};
  zip_directory dir;
  char error[512] = "";
  int status = read_zip_directory(fd, path.c_str(), range, &dir, error, sizeof error);
  if (status != 0) {
    *err = error;
    return -1;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%zu entries, %" PRIu64 " bytes at offset %" PRIu64, dir.entries.size(),
                span.archive_end - span.archive_begin, span.archive_begin);
  append_fact(out, "archive", text);
  for (const zip_entry& e : dir.entries) {
    // Numbers, method and CRC go through the fixed 160-byte buffer in padded columns, and the name
    // is appended afterwards as a std::string, so the buffer never cuts a long name.
    std::snprintf(text, sizeof text, "%10" PRIu64 " %10" PRIu64 " %-7s %08" PRIx32 " ", e.size, e.compressed_size,
                  method_name(e.method), e.crc);
    append_fact(out, "entry", text + e.name);
  }
  // Where qirpack found an entry, as its comment says ("shipped", "recorded,cpath", ...);
  // a native module without one was given on the command line.
  for (const zip_entry& e : dir.entries) {
    uint64_t at = span.archive_begin + e.comment_offset;
    std::string comment(e.comment_size, '\0');
    // comment_offset is relative to the archive's start, hence the added archive_begin. A failed
    // read empties the comment, so the entry is then reported only if it is a .dll, as "given".
    if (e.comment_size > 0 && file_read_at(fd, static_cast<int64_t>(at), comment.data(), comment.size()) != 0)
      comment.clear();
    bool native = fold_name_case(e.name).ends_with(".dll");
    if (!comment.empty() || native)
      append_fact(out, "origin", (comment.empty() ? std::string("given") : comment) + " " + e.name);
  }
  return 0;
}

// Adapts file_read_at to the byte_source callback: context points at the caller's descriptor,
// which must outlive every read through the source.
int read_fd_at(void* context, uint64_t offset, void* buffer, size_t n) {
  return file_read_at(*static_cast<int*>(context), static_cast<int64_t>(offset), buffer, n);
}

int list_open_file(int fd, const std::string& path, std::string* out, std::string* err) {
  int64_t size = file_size(fd);
  if (size < 0) {
    *err = "cannot read the size of " + path;
    return -1;
  }
  // The source's length is the whole file, so look_up_trailer can seek the trailer at the end or
  // in front of a signature block.
  byte_source source{read_fd_at, &fd, static_cast<uint64_t>(size)};
  trailer_place place;
  if (look_up_trailer(source, &place) != 0) {
    *err = path + " is not a packed file: no archive trailer at its end or before its signature";
    return -1;
  }
  trailer_span span;
  if (!trailer_has_tag(place.bytes) || trailer_archive_span(place.bytes, place.end, &span) != 0) {
    *err = path + " is not a packed file: its trailer is corrupt (tag or length)";
    return -1;
  }
  // Every byte before the archive is the launcher part; for a .qir archive archive_begin is 0, so
  // the vector is empty, nothing is read and the file lists as a qir archive.
  std::vector<uint8_t> launcher(span.archive_begin);
  if (!launcher.empty() && file_read_at(fd, 0, launcher.data(), launcher.size()) != 0) {
    *err = "cannot read " + path;
    return -1;
  }
  pe_headers h;
  bool executable = !launcher.empty() && pe_parse_headers(launcher, &h) == pe_status::ok;

  out->clear();
  char name[trailer_cache_name_size + 1];
  read_trailer_cache_name(place.bytes, name);
  append_fact(out, "file", path);
  append_fact(out, "format", executable ? "packed executable" : "qir archive");
  append_fact(out, "cache-name", name);
  // The file counts as signed when look_up_trailer placed a signature start inside the file rather
  // than at its end.
  append_fact(out, "signed", place.signature_start < static_cast<uint64_t>(size) ? "yes" : "no");
  if (executable) describe_launcher(launcher, h, out);
  return describe_archive(fd, path, span, out, err);
}

}  // namespace

int list_packed_file(const std::string& path, std::string* out, std::string* err) {
  // Only what is listed is read: the headers and the trailer's blocks, the launcher part
  // in front of the archive, and the archive's central directory; never its entries.
  int fd = open_descriptor_for_reading(path_from_utf8(path));
  if (fd < 0) {
    *err = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  int rc = list_open_file(fd, path, out, err);
  // Closed whatever list_open_file returns, since each of its returns comes back here.
  file_close(fd);
  return rc;
}
