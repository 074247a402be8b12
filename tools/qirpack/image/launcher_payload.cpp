/*
 * Reads the files a PE32+ launcher carries in its payload table, and copies a launcher's Subsystem
 * field into an interpreter. read_launcher_payload takes the preferred base from the PE headers
 * and finds the table just behind its single marker. It then walks 24-byte records until one whose
 * name address is zero, and read_record turns each record's name and chunk list into a
 * launcher_payload_file. Table addresses are absolute at the preferred base, so offset_of
 * subtracts the base and maps the rest through the section table, refusing any span that does not
 * lie wholly in the file.
 */
#include "tools/qirpack/image/launcher_payload.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "byte_order/byte_order.h"
#include "payload/payload.h"
#include "pe/pe_headers.h"
#include "pe/pe_image_file.h"

namespace {

// The image's preferred base: the optional header's ImageBase of a PE32+ image.
constexpr uint64_t pe32plus_image_base = 24;
// A record: name, size, chunk list; a chunk: length, bytes.
constexpr uint64_t record_size = 24;
// A chunk entry is its length, then its address, 8 bytes each. A length of 0 ends the list.
constexpr uint64_t chunk_size = 16;
// Far more than any launcher carries: a table that runs on is no table.
constexpr size_t max_records = 4096;
// The check runs before each byte is read, so a name of 255 characters plus its NUL passes and one
// of 256 fails.
constexpr size_t max_name = 255;

// Little-endian, with the low half first.
uint64_t load_le64(const uint8_t* p) { return load_le32(p) | (uint64_t{load_le32(p + 4)} << 32); }

// Holds a reference to the file, so it must not outlive bytes.
struct image_view {
  const std::vector<uint8_t>& bytes;
  pe_headers headers;
  uint64_t base;
};

// The file offset of length bytes at the address address (as the table holds it: the
// preferred base plus the offset in the image). 0, or -1.
int offset_of(const image_view& image, uint64_t address, uint64_t length, uint64_t* offset) {
  // An address below the base would wrap on subtraction, so it is refused first; the test's 0x1320
  // under a base of 0x140000000 is one such address.
  if (address < image.base) return -1;
  if (pe_file_offset_of(image.bytes, image.headers, address - image.base, length, offset) != 0) return -1;
  // Also bounds the span by the file itself, so callers can read offset to offset + length
  // directly.
  return *offset + length <= image.bytes.size() ? 0 : -1;
}

// The NUL-terminated name at address, or -1.
int read_name(const image_view& image, uint64_t address, std::string* name) {
  name->clear();
  for (uint64_t at = address;; at++) {
    uint64_t offset = 0;
    // Each byte is mapped on its own, so a name that runs across a section's end or off the file
    // fails rather than being read past.
    if (offset_of(image, at, 1, &offset) != 0 || name->size() > max_name) return -1;
    char c = static_cast<char>(image.bytes[offset]);
    if (c == '\0') return 0;
    name->push_back(c);
  }
}

bool usable_name(const std::string& name) {
  // Refuses anything but a plain file name: empty, "." and "..", a slash or backslash, a drive
  // colon and a double quote.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:\"") == std::string::npos;
}

// The file of the record at offset, its chunks gathered. 0, or -1 with a message.
int read_record(const image_view& image, uint64_t at, launcher_payload_file* file, std::string* err) {
  // The caller has checked that all 24 record bytes lie in the file.
  const uint8_t* record = &image.bytes[at];
  uint64_t size = load_le64(record + 8);
  if (read_name(image, load_le64(record), &file->name) != 0 || !usable_name(file->name)) {
    *err = "a payload record's name is unreadable or no file name";
    return -1;
  }
  uint64_t chunks = 0;
  file->bytes.clear();
  // Each step maps the whole 16-byte entry before reading its length and address.
  for (uint64_t list = load_le64(record + 16);; list += chunk_size) {
    if (offset_of(image, list, chunk_size, &chunks) != 0) {
      *err = "the chunk list of payload file " + file->name + " lies outside the image";
      return -1;
    }
    uint64_t length = load_le64(&image.bytes[chunks]);
    if (length == 0) break;
    uint64_t bytes = 0;
    // size - file->bytes.size() cannot underflow, since each chunk added so far passed this test.
    // For example, a size of 3 with a first chunk of 4 is refused here.
    if (length > size - file->bytes.size() ||
        offset_of(image, load_le64(&image.bytes[chunks + 8]), length, &bytes) != 0) {
      *err = "a chunk of payload file " + file->name + " lies outside the image or past its size";
      return -1;
    }
    file->bytes.insert(file->bytes.end(), image.bytes.begin() + static_cast<ptrdiff_t>(bytes),
                       image.bytes.begin() + static_cast<ptrdiff_t>(bytes + length));
  }
  // A list that ends early leaves the file short: a size of 6 with chunks of 3 and 2 gathers only
  // 5 bytes.
  if (file->bytes.size() != size) {
    *err = "the chunks of payload file " + file->name + " do not add up to its size";
    return -1;
  }
  return 0;
}

}  // namespace

int read_launcher_payload(const std::vector<uint8_t>& bytes, std::vector<launcher_payload_file>* out,
                          std::string* err) {
  out->clear();
  image_view image{bytes, {}, 0};
  // ImageBase is 8 bytes at optional header + 24 only in PE32+, so PE32 images are refused, and
  // the field must fit in the file.
  if (pe_parse_headers(bytes, &image.headers) != pe_status::ok || image.headers.magic != pe32plus_magic ||
      image.headers.optional_offset + pe32plus_image_base + 8 > bytes.size()) {
    *err = "not a 64-bit Windows executable";
    return -1;
  }
  image.base = load_le64(&bytes[image.headers.optional_offset + pe32plus_image_base]);

  const uint8_t* marker = reinterpret_cast<const uint8_t*>(payload_table_marker);
  // The search covers the whole file, because the table is found by file offset while its contents
  // are addresses.
  std::boyer_moore_horspool_searcher searcher(marker, marker + sizeof payload_table_marker);
  auto found = std::search(bytes.begin(), bytes.end(), searcher);
  if (found == bytes.end()) {
    *err = "no payload table found; not a QIR launcher";
    return -1;
  }
  // Starting at found + 1 also catches a second marker that overlaps the first.
  if (std::search(found + 1, bytes.end(), searcher) != bytes.end()) {
    *err = "more than one payload table marker found; cannot tell which is the table";
    return -1;
  }
  uint64_t table = static_cast<uint64_t>(found - bytes.begin()) + sizeof payload_table_marker;
  for (size_t i = 0;; i++) {
    uint64_t at = table + i * record_size;
    // Both the record cap and the file's end stop a table that has no closing record.
    if (i == max_records || at + record_size > bytes.size()) {
      *err = "the payload table has no end inside the image";
      return -1;
    }
    if (load_le64(&bytes[at]) == 0) break;  // the closing record
    launcher_payload_file file;
    if (read_record(image, at, &file, err) != 0) return -1;
    out->push_back(std::move(file));
  }
  // Record 0 is the interpreter, so an empty table is refused.
  if (out->empty()) {
    *err = "the payload table is empty: the launcher carries no interpreter";
    return -1;
  }
  return 0;
}

int stamp_interpreter(const std::vector<uint8_t>& launcher, std::vector<uint8_t>* interpreter, std::string* err) {
  uint64_t from = 0, to = 0;
  // Both fields are found before anything is written, so a failure leaves the interpreter
  // unchanged.
  if (pe_subsystem_field(launcher, &from) != 0 || pe_subsystem_field(*interpreter, &to) != 0) {
    *err = "the launcher or its interpreter has no PE Subsystem field";
    return -1;
  }
  // Subsystem is a 2-byte field, and only those bytes change.
  std::memcpy(interpreter->data() + to, launcher.data() + from, 2);
  return 0;
}
