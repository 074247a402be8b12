#include "tools/qirpack/image/launcher_image.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "formats/trailer_lookup.h"
#include "pe/pe_headers.h"

namespace {

// The unfilled slot, byte for byte: the layout's text and its second NUL byte.
std::vector<uint8_t> blank_slot() {
  std::vector<uint8_t> slot(clean_slot_unfilled, clean_slot_unfilled + sizeof clean_slot_unfilled);
  slot.push_back(0);
  return slot;
}

}  // namespace

int check_pe_image(const std::vector<uint8_t>& bytes, std::string* err) {
  uint32_t pe = 0;
  if (pe_dos_header(bytes, &pe) != 0) {
    *err = "not a Windows executable (no MZ header)";
    return -1;
  }
  pe_signature_head head;
  if (pe > bytes.size() || pe_read_signature_head(std::span(bytes).subspan(pe), &head) != 0) {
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
    if (count == 0) *first = static_cast<size_t>(at - bytes.begin());
    ++count;
    ++at;
  }
  return count;
}

bool has_filled_clean_slot(const std::vector<uint8_t>& bytes, std::string* value) {
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(clean_slot_marker);
  std::boyer_moore_horspool_searcher searcher(marker, marker + clean_slot_marker_size);
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) return false;
    size_t slot = static_cast<size_t>(at - bytes.begin());
    size_t field = slot + clean_slot_field_offset;
    if (field + clean_slot_prefix_size > bytes.size() ||
        std::memcmp(&bytes[field], clean_slot_prefix, clean_slot_prefix_size) != 0)
      continue;
    if (value) {
      value->clear();
      for (size_t i = slot + clean_slot_value_offset; i < bytes.size() && i < slot + clean_slot_size && bytes[i] != 0;
           ++i)
        value->push_back(static_cast<char>(bytes[i]));
      while (!value->empty() && value->back() == ' ') value->pop_back();
    }
    return true;
  }
}

int check_clean_value(const std::string& value, std::string* err) {
  if (value.empty() || value.size() > clean_slot_value_max) {
    *err = "clean value \"" + value + "\" must have 1 to 5 characters";
    return -1;
  }
  for (unsigned char c : value) {
    if (c <= ' ' || c > '~') {
      *err = "clean value \"" + value + "\" may hold only printable ASCII characters, no blanks";
      return -1;
    }
  }
  return 0;
}

void fill_clean_slot(std::vector<uint8_t>* bytes, size_t offset, const std::string& value) {
  uint8_t* field = bytes->data() + offset + clean_slot_field_offset;
  std::memset(field, ' ', clean_slot_field_size);
  std::memcpy(field, clean_slot_prefix, clean_slot_prefix_size);
  std::memcpy(field + clean_slot_prefix_size, value.data(), value.size());
}

int check_launcher(const std::vector<uint8_t>& bytes, size_t* slot, std::string* err) {
  if (check_pe_image(bytes, err) != 0) return -1;
  // A packed file that was signed afterwards is packed all the same.
  trailer_place place;
  if (look_up_trailer(memory_source(bytes), &place) == 0) {
    *err = "already carries an appended archive; pack the bare launcher instead";
    return -1;
  }
  int slots = count_clean_slots(bytes, slot);
  if (slots == 0) {
    *err = has_filled_clean_slot(bytes) ? "its clean slot is already filled; pack the bare launcher instead"
                                        : "no clean slot found; not a QIR launcher";
    return -1;
  }
  if (slots > 1) {
    *err = std::to_string(slots) + " candidate clean slots found; cannot tell which to use";
    return -1;
  }
  return 0;
}

void clear_image_checksum(std::vector<uint8_t>* bytes) {
  pe_headers h;
  if (pe_parse_headers(*bytes, &h) == pe_status::ok) std::memset(bytes->data() + h.checksum_offset, 0, 4);
}
