/*
 * Checks a launcher executable and fills two byte records in it: the clean slot, which takes a
 * short value, and the cache-root record, which takes a folder template. Each record is found by
 * searching the whole file for its unfilled bytes. Exactly one match is required, so a launcher
 * that was already filled, or that holds a second copy, is refused. Filling writes in place at the
 * found offset and keeps the file's size. clear_image_checksum zeroes the four bytes at the parsed
 * headers' checksum offset.
 */
#include "tools/qirpack/image/launcher_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "formats/cache_root_template.h"
#include "formats/trailer_lookup.h"
#include "pe/pe_headers.h"

namespace {

// The unfilled slot, byte for byte: the layout's text and its second NUL byte.
std::vector<uint8_t> blank_slot() {
  std::vector<uint8_t> slot(clean_slot_unfilled, clean_slot_unfilled + sizeof clean_slot_unfilled);
  slot.push_back(0);
  return slot;
}

// The unfilled cache-root record: its marker, then NUL bytes to its end.
std::vector<uint8_t> blank_cache_root() {
  std::vector<uint8_t> record(cache_root_record_size, 0);
  std::memcpy(record.data(), cache_root_marker, cache_root_marker_size);
  return record;
}

// Number of times pattern appears in bytes (overlaps counted); *first receives the
// offset of the first.
int count_occurrences(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern, size_t* first) {
  std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  int count = 0;
  auto at = bytes.begin();
  for (;;) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) break;
    if (count == 0) *first = static_cast<size_t>(at - bytes.begin());
    ++count;
    // Moving on by one byte, not by the pattern's length, lets overlapping matches be counted.
    ++at;
  }
  return count;
}

}  // namespace

int check_pe_image(const std::vector<uint8_t>& bytes, std::string* err) {
  pe_signature_head head;
  pe_head_status status = pe_image_head(bytes, &head);
  if (status == pe_head_status::ok) return 0;
  *err = status == pe_head_status::no_dos_header ? "not a Windows executable (no MZ header)"
                                                 : "not a Windows executable (no PE signature)";
  return -1;
}

int count_clean_slots(const std::vector<uint8_t>& bytes, size_t* first) {
  return count_occurrences(bytes, blank_slot(), first);
}

bool has_filled_clean_slot(const std::vector<uint8_t>& bytes, std::string* value) {
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(clean_slot_marker);
  std::boyer_moore_horspool_searcher searcher(marker, marker + clean_slot_marker_size);
  // Each occurrence of the marker is tried in turn. It counts as filled only when its field starts
  // with the prefix fill_clean_slot writes, so a stray copy of the marker is skipped.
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
      // The value ends at a NUL or at the slot's end; the trailing blanks trimmed here are the
      // padding fill_clean_slot puts after a short value.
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
    // c <= ' ' refuses blanks and control bytes, and c > '~' refuses DEL and every non-ASCII byte,
    // which leaves '!' through '~'.
    if (c <= ' ' || c > '~') {
      *err = "clean value \"" + value + "\" may hold only printable ASCII characters, no blanks";
      return -1;
    }
  }
  return 0;
}

void fill_clean_slot(std::vector<uint8_t>* bytes, size_t offset, const std::string& value) {
  uint8_t* field = bytes->data() + offset + clean_slot_field_offset;
  // The whole field is blanked before the prefix and value are written, so no byte of an earlier,
  // longer value stays behind.
  std::memset(field, ' ', clean_slot_field_size);
  std::memcpy(field, clean_slot_prefix, clean_slot_prefix_size);
  std::memcpy(field + clean_slot_prefix_size, value.data(), value.size());
}

int count_cache_root_records(const std::vector<uint8_t>& bytes, size_t* first) {
  return count_occurrences(bytes, blank_cache_root(), first);
}

bool has_filled_cache_root(const std::vector<uint8_t>& bytes, std::string* value) {
  const uint8_t* marker = reinterpret_cast<const uint8_t*>(cache_root_marker);
  std::boyer_moore_horspool_searcher searcher(marker, marker + cache_root_marker_size);
  for (auto at = bytes.begin();; ++at) {
    at = std::search(at, bytes.end(), searcher);
    if (at == bytes.end()) return false;
    size_t field = static_cast<size_t>(at - bytes.begin()) + cache_root_field_offset;
    // A marker with a NUL where its field starts is an unfilled record and is passed over, as is a
    // marker too near the end of the file to have a field.
    if (field >= bytes.size() || bytes[field] == 0) continue;
    if (value) {
      value->clear();
      // Reads at most cache_root_template_max bytes, the longest text check_cache_root_value
      // accepts.
      for (size_t i = field; i < bytes.size() && i < field + cache_root_template_max && bytes[i] != 0; ++i)
        value->push_back(static_cast<char>(bytes[i]));
    }
    return true;
  }
}

namespace {

// A placeholder names a folder, so a letter or digit right behind it is a separator
// lost on the way: unquoted in a Unix shell, "{LOCALAPPDATA}\\Tool" arrives as
// "{LOCALAPPDATA}Tool", which would make a folder LocalTool beside the one meant.
int check_placeholder_ends(const std::string& text, std::string* err) {
  for (size_t close = text.find('}'); close != std::string::npos; close = text.find('}', close + 1)) {
    // A '}' at the end of the text has nothing behind it to check.
    if (close + 1 >= text.size()) break;
    unsigned char next = static_cast<unsigned char>(text[close + 1]);
    // Only ASCII letters and digits count as running into the placeholder; '/', '\\', other
    // punctuation and bytes of 0x80 and up are let through.
    if (!std::isalnum(next) && next < 0x80) continue;
    // The nearest '{' before the '}' starts the placeholder: in "{TEMP}x" it is "{TEMP}" and the
    // rest is "x".
    size_t open = text.rfind('{', close);
    std::string placeholder = text.substr(open, close - open + 1);
    std::string rest = text.substr(close + 1);
    *err = "cache root \"" + text + "\": the placeholder " + placeholder + " runs into \"" + rest +
           "\", which names no folder of its own: a shell may have eaten a backslash (quote the template), or "
           "write / as the separator, which works as well: " +
           placeholder + "/" + rest;
    return -1;
  }
  return 0;
}

}  // namespace

int check_cache_root_value(const std::string& text, std::string* err) {
  // The length is checked first, because fill_cache_root copies the whole text into a field this
  // long.
  if (text.size() > cache_root_template_max) {
    *err = "cache root \"" + text + "\" has " + std::to_string(text.size()) + " bytes; the launcher's record holds " +
           std::to_string(cache_root_template_max) + " at most";
    return -1;
  }
  root_expansion form = check_cache_root_template(text);
  // A template whose form is valid is still refused when a placeholder runs straight into a letter
  // or digit.
  if (form.status == root_status::ok) return check_placeholder_ends(text, err);
  *err = "cache root \"" + text + "\": ";
  switch (form.status) {
    case root_status::unknown_placeholder:
      *err += std::string(form.part) +
              " is no placeholder (use {TEMP}, {LOCALAPPDATA}, {PROGRAMDATA}, {EXE_DIR} or %NAME%)";
      break;
    case root_status::not_absolute:
      *err += "not an absolute folder (begin with a placeholder, %NAME%, a drive such as C:\\ or \\\\server\\)";
      break;
    default:
      *err += std::string(root_status_text(form.status)) + " at \"" + std::string(form.part) + "\"";
      break;
  }
  return -1;
}

int find_cache_root_record(const std::vector<uint8_t>& bytes, size_t* offset, std::string* err) {
  // Exactly one unfilled record is required. With none, the message says whether one is already
  // filled or there was never one.
  int records = count_cache_root_records(bytes, offset);
  if (records == 1) return 0;
  if (records > 1)
    *err = std::to_string(records) + " candidate cache-root records found; cannot tell which to use";
  else
    *err = has_filled_cache_root(bytes) ? "its cache-root record is already filled; pack the bare launcher instead"
                                        : "no cache-root record found; this launcher cannot take --cache-root";
  return -1;
}

void fill_cache_root(std::vector<uint8_t>* bytes, size_t offset, const std::string& text) {
  uint8_t* field = bytes->data() + offset + cache_root_field_offset;
  // Zeroing the whole field first ends the text with a NUL whenever it is shorter than the field,
  // and has_filled_cache_root stops reading there.
  std::memset(field, 0, cache_root_field_size);
  std::memcpy(field, text.data(), text.size());
}

int check_launcher(const std::vector<uint8_t>& bytes, size_t* slot, std::string* err) {
  if (check_pe_image(bytes, err) != 0) return -1;
  // A packed file that was signed afterwards is packed all the same.
  trailer_place place;
  // 0 from look_up_trailer means a trailer was found.
  if (look_up_trailer(memory_source(bytes), &place) == 0) {
    *err = "already carries an appended archive; pack the bare launcher instead";
    return -1;
  }
  // *slot is set only when a slot is found, and it is meant to be used only when 0 is returned.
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
  // Nothing is written when the headers cannot be parsed.
  if (pe_parse_headers(*bytes, &h) == pe_status::ok) std::memset(bytes->data() + h.checksum_offset, 0, 4);
}
