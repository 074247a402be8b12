/*
 * Extracts .tar.gz, .tgz, .zip and .rock archives into a destination folder. unpack_archive picks
 * the format from the case-folded ending of the file name. A gzip file is read whole, inflated
 * into memory by inflate_gzip and walked block by block by unpack_tar. A zip file goes through the
 * zip directory reader in unpack_zip. Both paths send every entry name through place_of and write
 * only regular files and folders, making parent folders as needed. max_entries and max_bytes bound
 * both formats, and unpack_archive prefixes the archive's path to their errors.
 */
#include "tools/qirpack/rocks/unpack_archive.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/archive/file_io.h"
#include "host/archive/zip_directory.h"
#include "host/archive/zip_read.h"
#include "tools/qirpack/archive/inputs.h"
#include "tools/qirpack/files/file_io.h"

namespace fs = std::filesystem;

namespace {

// These caps are shared by both formats: the number of entries, and the total unpacked bytes
// (2^30, 1 GiB).
constexpr size_t max_entries = 100000;
constexpr uint64_t max_bytes = uint64_t{1} << 30;

// The suffix test ignores case because the text is folded with fold_name_case. tail must therefore
// be written as it looks after folding, as the lowercase literals below are.
bool ends_with(const std::string& text, const char* tail) {
  std::string folded = fold_name_case(text);
  return folded.ends_with(tail);
}

// The entry's place under dest: its name without a leading "./" or a trailing '/',
// checked as an archive name. An empty name (the archive's "./") gives dest itself.
int place_of(const fs::path& dest, std::string name, fs::path* out, std::string* err) {
  while (name.starts_with("./")) name.erase(0, 2);
  while (!name.empty() && name.back() == '/') name.pop_back();
  // Names such as "./", "." or "dir/" that strip down to nothing map to dest itself, so a folder
  // entry of that kind only makes sure dest exists.
  if (name.empty() || name == ".") {
    *out = dest;
    return 0;
  }
  std::string why;
  if (check_entry_name(name, &why) != 0) {
    *err = "holds an entry that cannot be unpacked safely: " + why;
    return -1;
  }
  *out = dest / fs::u8path(name);
  return 0;
}

int make_folder(const fs::path& path, std::string* err) {
  std::error_code ec;
  // create_directories succeeds when the folder already exists, so repeated folder entries do no
  // harm.
  fs::create_directories(path, ec);
  if (ec) {
    *err = "cannot make folder " + path_utf8(path) + ": " + ec.message();
    return -1;
  }
  return 0;
}

int write_file(const fs::path& path, std::string_view bytes, std::string* err) {
  // Parents are made first because an archive need not list a folder before the files inside it.
  if (make_folder(path.parent_path(), err) != 0) return -1;
  return write_whole_file(path, bytes, err);
}

// The gzip stream's bytes, inflated, at most max_bytes. 0, or -1 with a message.
int inflate_gzip(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out, std::string* err) {
  z_stream z{};
  // Adding 16 to MAX_WBITS tells zlib to expect a gzip wrapper rather than a bare zlib stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
    *err = "cannot start zlib";
    return -1;
  }
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  // Output is taken 64 KiB at a time and appended, so the whole tar is in out once the stream
  // ends.
  std::vector<uint8_t> chunk(1 << 16);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      *err = rc == Z_BUF_ERROR ? "is cut short" : "is not a valid gzip file";
      return -1;
    }
    out->insert(out->end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    // The check runs after each chunk, so out can pass max_bytes by at most one chunk before it is
    // refused.
    if (out->size() > max_bytes) {
      inflateEnd(&z);
      *err = "unpacks to more than 1 GiB";
      return -1;
    }
  }
  inflateEnd(&z);
  return 0;
}

// A tar header's number: octal digits, or the base-256 form of large sizes.
bool tar_number(const uint8_t* field, size_t size, uint64_t* out) {
  *out = 0;
  // A set top bit marks the base-256 form. The remaining bytes are read as one big-endian number
  // and the low seven bits of the first byte are ignored; for example 0x80, ten zero bytes and
  // 0x01 gives 1.
  if (field[0] & 0x80) {
    for (size_t i = 1; i < size; i++) *out = (*out << 8) | field[i];
    return true;
  }
  size_t i = 0;
  while (i < size && field[i] == ' ') i++;
  // Octal digits follow optional leading spaces: "0000644 " gives 420 and "0000012" gives 10.
  for (; i < size && field[i] >= '0' && field[i] <= '7'; i++) *out = *out * 8 + (field[i] - '0');
  // The field is valid only when the digits run to its end or stop at a NUL or a space. Any other
  // character marks the header as damaged.
  return i == size || field[i] == 0 || field[i] == ' ';
}

// Returns the text up to the first NUL, or the whole field when no NUL is present, as a full
// 100-byte name may have.
std::string tar_text(const uint8_t* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n]) n++;
  return std::string(reinterpret_cast<const char*>(field), n);
}

bool tar_checksum_ok(const uint8_t* h) {
  uint64_t want = 0;
  if (!tar_number(h + 148, 8, &want)) return false;
  uint64_t sum = 0;
  // The tar checksum is the sum of all 512 header bytes, with the 8-byte checksum field counted as
  // spaces.
  for (size_t i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  return sum == want;
}

// The "path" record of a pax extended header, or empty.
std::string pax_path(std::string_view records) {
  while (!records.empty()) {
    size_t space = records.find(' ');
    if (space == std::string_view::npos) break;
    // Each record is "LEN key=value\n", where LEN counts the whole record including its own
    // digits; for example "12 path=a/b\n" is 12 bytes.
    size_t length = std::strtoul(std::string(records.substr(0, space)).c_str(), nullptr, 10);
    // A length that does not reach past its own digits, or that overruns the data, ends the scan
    // and gives an empty result.
    if (length <= space || length > records.size()) break;
    std::string_view record = records.substr(space + 1, length - space - 1);
    if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
    if (record.starts_with("path=")) return std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return "";
}

int unpack_tar(const std::vector<uint8_t>& tar, const fs::path& dest, std::string* err) {
  size_t at = 0, entries = 0;
  std::string long_name;
  // at always sits on a 512-byte boundary, and a header is read only when all 512 bytes of it are
  // present.
  while (at + 512 <= tar.size()) {
    const uint8_t* h = tar.data() + at;
    bool zero = true;
    // The first all-zero block ends the archive successfully. Nothing after it is read, including
    // the usual second zero block.
    for (size_t i = 0; i < 512 && zero; i++) zero = h[i] == 0;
    if (zero) return 0;  // the end blocks
    uint64_t size = 0;
    if (!tar_checksum_ok(h) || !tar_number(h + 124, 12, &size)) {
      *err = "is not a tar archive, or is damaged (a header at byte " + std::to_string(at) + ")";
      return -1;
    }
    at += 512;
    // Comparing against the bytes that remain means a huge size cannot overflow at + size.
    if (size > tar.size() - at) {
      *err = "is cut short";
      return -1;
    }
    std::string_view data(reinterpret_cast<const char*>(tar.data() + at), size);
    // Data is padded to whole blocks: a 1-byte file takes 512 bytes and a 513-byte file takes
    // 1024.
    at += (size + 511) / 512 * 512;
    // Every header counts toward the limit, including long-name and pax headers.
    if (++entries > max_entries) {
      *err = "holds more than " + std::to_string(max_entries) + " entries";
      return -1;
    }
    char type = static_cast<char>(h[156]);
    if (type == 'L') {  // the next entry's long name
      long_name = tar_text(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      continue;
    }
    // A pax header's path becomes the next entry's name. A pax header without a path clears any
    // pending long name.
    if (type == 'x') {
      long_name = pax_path(data);
      continue;
    }
    // Global pax headers and long link names carry nothing that unpacking uses.
    if (type == 'g' || type == 'K') continue;
    std::string name = tar_text(h, 100);
    // The prefix field at 345 is joined in front of the name with '/' only when the magic at 257
    // starts with "ustar".
    std::string prefix = std::memcmp(h + 257, "ustar", 5) == 0 ? tar_text(h + 345, 155) : "";
    if (!prefix.empty()) name = prefix + "/" + name;
    // A pending long name overrides both the name and the prefix, and it is cleared so that it
    // applies to this entry only.
    if (!long_name.empty()) name = long_name;
    long_name.clear();
    // Only files ('0' or NUL) and folders ('5') are written. A skipped entry has still used up the
    // long name above.
    if (type != '0' && type != '\0' && type != '5') continue;  // links, devices, fifos
    fs::path place;
    if (place_of(dest, name, &place, err) != 0) return -1;
    if (type == '5') {
      if (make_folder(place, err) != 0) return -1;
    } else if (write_file(place, data, err) != 0) {
      return -1;
    }
  }
  *err = "is cut short (no end blocks)";
  // Data that runs out before an all-zero block is reported as cut short; this includes an empty
  // tar.
  return -1;
}

int unpack_zip(const fs::path& archive, const fs::path& dest, std::string* err) {
  std::string path = path_utf8(archive);
  int fd = file_open_read(path.c_str());
  if (fd < 0) {
    *err = std::string("cannot be opened: ") + std::strerror(errno);
    return -1;
  }
  char message[512] = "";
  // The whole file is the archive's range. A negative size from file_size skips the directory read
  // and fails.
  archive_range range{0, file_size(fd)};
  zip_directory dir;
  int rc = range.end < 0 ? -1 : read_zip_directory(fd, path.c_str(), range, &dir, message, sizeof message);
  if (rc == 0 && dir.entries.size() > max_entries) {
    std::snprintf(message, sizeof message, "holds more than %zu entries", max_entries);
    rc = -1;
  }
  uint64_t total = 0;
  for (size_t i = 0; rc == 0 && i < dir.entries.size(); i++) {
    const zip_entry& e = dir.entries[i];
    fs::path place;
    // place_of has already written err, so the function returns at once instead of going through
    // message.
    if (place_of(dest, e.name, &place, err) != 0) {
      file_close(fd);
      return -1;
    }
    // Names ending in '/' are folder entries and add nothing to the byte total.
    if (e.name.ends_with("/")) {
      rc = make_folder(place, err);
      if (rc != 0) break;
      continue;
    }
    // The limit is checked against the sizes the directory records, before each entry is read.
    total += e.size;
    if (total > max_bytes) {
      std::snprintf(message, sizeof message, "unpacks to more than 1 GiB");
      rc = -1;
      break;
    }
    size_t size = 0;
    // The returned buffer is released with std::free below. On failure the result is null and the
    // reason is in message.
    char* bytes = read_zip_entry(fd, path.c_str(), range, dir, e, &size, message, sizeof message);
    if (!bytes) {
      rc = -1;
      break;
    }
    rc = write_file(place, std::string_view(bytes, size), err);
    std::free(bytes);
    if (rc != 0) {
      file_close(fd);
      return -1;
    }
  }
  file_close(fd);
  // The zip reader's errors land in message, while those of place_of, make_folder and write_file
  // land in err. message is used only while err is still empty, which relies on unpack_archive
  // having cleared err.
  if (rc != 0 && err->empty()) *err = message;
  return rc;
}

}  // namespace

bool is_source_archive(const fs::path& path) {
  // Only the case-folded file name is tested. A name ending in ".src.rock" passes through the
  // ".rock" ending.
  std::string name = path_utf8(path.filename());
  return ends_with(name, ".tar.gz") || ends_with(name, ".tgz") || ends_with(name, ".zip") || ends_with(name, ".rock");
}

int unpack_archive(const fs::path& archive, const fs::path& dest, std::string* err) {
  err->clear();
  std::string name = path_utf8(archive.filename());
  int rc = 0;
  if (ends_with(name, ".tar.gz") || ends_with(name, ".tgz")) {
    std::vector<uint8_t> packed, tar;
    if (read_whole_file(archive, &packed, err) != 0) return -1;  // the message names the file
    rc = inflate_gzip(packed, &tar, err);
    if (rc == 0) rc = unpack_tar(tar, dest, err);
  } else if (ends_with(name, ".zip") || ends_with(name, ".rock")) {
    rc = unpack_zip(archive, dest, err);
  } else {
    *err = "is no archive that qirpack unpacks (.tar.gz, .tgz, .zip, .src.rock): unpack it and give its folder";
    return -1;
  }
  // Every failure after this point gets the archive path in front, giving messages such as "a.tgz
  // is cut short".
  if (rc != 0) *err = path_utf8(archive) + " " + *err;
  return rc;
}
