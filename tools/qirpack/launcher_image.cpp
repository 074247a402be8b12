/*
 * Checks a launcher executable before packing and writes a value into its clean slot. A slot is a
 * fixed 34-byte pattern: a marker, a 15-byte field of blanks and two zero bytes. check_launcher
 * accepts a file only if it has a PE header, no appended archive trailer and exactly one blank
 * slot, and it reports that slot's offset. fill_clean_slot then uses that offset to write
 * "QIR_CLEAN=" and a value that has passed check_clean_value into the field.
 */
#include "tools/qirpack/launcher_image.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "pe/trailer_lookup.h"

namespace {

// 17 characters, matching clean_marker_size; the array's closing zero is not part of the slot.
constexpr char clean_marker[] = "__ENV_QIR_CLEAN__";
constexpr char clean_prefix[] = "QIR_CLEAN=";
// sizeof counts the closing zero, so the prefix is 10 bytes.
constexpr size_t clean_prefix_size = sizeof clean_prefix - 1;

// The unfilled slot, byte for byte.
std::vector<uint8_t> blank_slot() {
  // 17 marker bytes, then 15 blanks, then the last two bytes set to zero, for 34 in all.
  std::vector<uint8_t> slot(clean_slot_size, ' ');
  std::memcpy(slot.data(), clean_marker, clean_marker_size);
  slot[clean_slot_size - 2] = 0;
  slot[clean_slot_size - 1] = 0;
  return slot;
}

uint32_t load_le32(const uint8_t* p) {
  // p[3] is widened before shifting so that a high byte of 0x80 or more does not shift into the
  // sign bit of an int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int check_pe_image(const std::vector<uint8_t>& bytes, std::string* err) {
  // 0x40 bytes ensure the offset stored at 0x3c to 0x3f can be read.
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') {
    *err = "not a Windows executable (no MZ header)";
    return -1;
  }
  uint32_t pe = load_le32(&bytes[0x3c]);
  // The size is at least 0x40 here, so size - 4 cannot wrap; the test keeps all four signature
  // bytes inside the buffer.
  if (pe > bytes.size() - 4 || std::memcmp(&bytes[pe], "PE\0\0", 4) != 0) {
    *err = "not a Windows executable (no PE signature)";
    return -1;
  }
  return 0;
}

int count_clean_slots(const std::vector<uint8_t>& bytes, size_t* first) {
  std::vector<uint8_t> slot = blank_slot();
  std::boyer_moore_horspool_searcher searcher(slot.begin(), slot.end());
  int count = 0;
  auto at = bytes.begin();
  for (;;) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) break;
    // *first is written only when a slot is found, and is left untouched when the count is 0.
    if (count == 0) *first = static_cast<size_t>(at - bytes.begin());
    ++count;
    // Advancing by one byte rather than a whole slot lets every starting position be found.
    ++at;
  }
  return count;
}

bool has_filled_clean_slot(const std::vector<uint8_t>& bytes) {
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(clean_marker);
  std::boyer_moore_horspool_searcher searcher(marker, marker + clean_marker_size);
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) return false;
    // A filled slot is recognised by "QIR_CLEAN=" directly after the marker, since the blank
    // pattern no longer matches. The bounds test keeps memcmp inside the buffer.
    size_t field = static_cast<size_t>(at - bytes.begin()) + clean_marker_size;
    if (field + clean_prefix_size <= bytes.size() &&
        std::memcmp(&bytes[field], clean_prefix, clean_prefix_size) == 0)
      return true;
  }
}

int check_clean_value(const std::string& value, std::string* err) {
  // 10 prefix bytes plus at most 5 value bytes fill the 15-byte field exactly.
  if (value.empty() || value.size() > clean_value_max) {
    *err = "clean value \"" + value + "\" must have 1 to 5 characters";
    return -1;
  }
  for (unsigned char c : value) {
    // Rejects the blank, control bytes, DEL and every byte above 0x7f, so non-ASCII UTF-8 is
    // refused.
    if (c <= ' ' || c > '~') {
      *err = "clean value \"" + value + "\" may hold only printable ASCII characters, no blanks";
      return -1;
    }
  }
  return 0;
}

void fill_clean_slot(std::vector<uint8_t>* bytes, size_t offset, const std::string& value) {
  uint8_t* field = bytes->data() + offset + clean_marker_size;
  // The whole field is blanked first, so a short value is padded. For "1" the field becomes
  // "QIR_CLEAN=1" followed by four blanks; the two zero bytes after the field are not touched.
  std::memset(field, ' ', clean_field_size);
  std::memcpy(field, clean_prefix, clean_prefix_size);
  std::memcpy(field + clean_prefix_size, value.data(), value.size());
}

int check_launcher(const std::vector<uint8_t>& bytes, size_t* slot, std::string* err) {
  if (check_pe_image(bytes, err) != 0) return -1;
  // A packed file that was signed afterwards is packed all the same.
  trailer_place place;
  if (look_up_trailer(memory_source(bytes), &place) == 0) {
    *err = "already carries an appended archive; pack the bare launcher instead";
    return -1;
  }
  // Counting every blank slot, rather than stopping at the first, is what allows an ambiguous
  // image to be refused.
  int slots = count_clean_slots(bytes, slot);
  if (slots == 0) {
    *err = has_filled_clean_slot(bytes)
               ? "its clean slot is already filled; pack the bare launcher instead"
               : "no clean slot found; not a QIR launcher";
    return -1;
  }
  if (slots > 1) {
    *err = std::to_string(slots) + " candidate clean slots found; cannot tell which to use";
    return -1;
  }
  return 0;
}
