/*
 * Builds and reads the VS_VERSION_INFO resource. It is a tree of blocks: a 16-bit total length, a
 * 16-bit value length, a type, a zero-ended UTF-16 key and a value, followed by children, each
 * part aligned to 4 bytes. encode_version_record writes the fixed file info, one StringFileInfo
 * table keyed by language and code page, and a VarFileInfo Translation. open_block writes the
 * length as 0 and close_block patches it once the children are written, so blocks close innermost
 * first. decode_version_record walks the same layout with read_block_at, bounding each block by
 * its parent's end.
 */
#include "tools/qirpack/image/version_info.h"

#include <cstdio>

#include "byte_order/byte_order.h"

namespace {

// The type decides the unit of a block's value length: UTF-16 units for text, bytes for binary.
constexpr uint16_t text_value = 1;
constexpr uint16_t binary_value = 0;

struct block_writer {
  std::vector<uint8_t> out;
};

// Pads the whole output, which starts at 0, so alignment is relative to the record's first byte.
void pad4(block_writer* w) {
  while (w->out.size() % 4) w->out.push_back(0);
}

void append_text(block_writer* w, const std::u16string& text) {
  for (char16_t c : text) append_le16(&w->out, c);
  append_le16(&w->out, 0);
}

// Opens a block: wLength (patched by close_block), wValueLength, wType, the key and
// the padding to the value. Returns the block's start.
size_t open_block(block_writer* w, const std::u16string& key, uint16_t value_length, uint16_t type) {
  // The padding comes before start, so it counts in the enclosing block's length but not in this
  // block's.
  pad4(w);
  size_t start = w->out.size();
  append_le16(&w->out, 0);
  append_le16(&w->out, value_length);
  append_le16(&w->out, type);
  append_text(w, key);
  // The key's padding lies inside the block, so the value starts on a 4-byte boundary.
  pad4(w);
  return start;
}

// The length covers everything from start to the current end, children included.
// encode_version_record returns an empty record when the output exceeds 0xffff, so a truncated
// length never escapes.
void close_block(block_writer* w, size_t start) {
  store_le16(&w->out[start], static_cast<uint16_t>(w->out.size() - start));
}

uint32_t high_word(const version_number& v) { return uint32_t{v.part[0]} << 16 | v.part[1]; }
uint32_t low_word(const version_number& v) { return uint32_t{v.part[2]} << 16 | v.part[3]; }

// Widens each byte as is; it is used only for keys built from ASCII text, such as the hex table
// key.
std::u16string ascii16(const char* s) {
  std::u16string out;
  while (*s) out.push_back(static_cast<char16_t>(*s++));
  return out;
}

}  // namespace

// Accepts one to four dot-separated decimal parts; missing trailing parts stay 0, so "3.1" gives
// 3.1.0.0. More than five digits or a value over 65535 fails at once. An empty part, a trailing
// dot, a fifth part or any other character fails with the form message.
int parse_version_number(const std::string& text, version_number* out, std::string* err) {
  *out = version_number();
  size_t part = 0, at = 0;
  for (;;) {
    size_t digits = 0;
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[at] - '0');
      ++at;
      // Checking inside the loop keeps value far from uint32 overflow on long runs of digits.
      if (++digits > 5 || value > 0xffff) {
        *err = "version \"" + text + "\": each part is a number from 0 to 65535";
        return -1;
      }
    }
    if (digits == 0) {
      *err = "version \"" + text + "\" is not of the form A.B.C.D (numbers from 0 to 65535)";
      return -1;
    }
    out->part[part++] = static_cast<uint16_t>(value);
    if (at == text.size()) return 0;
    // After a fourth part, any remaining text fails.
    if (text[at] != '.' || part == 4) {
      *err = "version \"" + text + "\" is not of the form A.B.C.D (numbers from 0 to 65535)";
      return -1;
    }
    ++at;
  }
}

std::string version_text(const version_number& v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v.part[0], v.part[1], v.part[2], v.part[3]);
  return buf;
}

// Replaces the first entry with this name in its place; an unknown name is appended, so new names
// come last.
void set_version_string(version_record* record, const std::string& name, const std::string& value) {
  for (auto& entry : record->strings)
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  record->strings.emplace_back(name, value);
}

std::vector<uint8_t> encode_version_record(const version_record& record) {
  block_writer w;
  // 52 is the byte size of the fixed file info that follows: thirteen 32-bit words.
  size_t root = open_block(&w, u"VS_VERSION_INFO", 52, binary_value);
  append_le32(&w.out, 0xfeef04bd);  // signature
  append_le32(&w.out, 0x00010000);  // structure version 1.0
  append_le32(&w.out, high_word(record.file_version));
  append_le32(&w.out, low_word(record.file_version));
  append_le32(&w.out, high_word(record.product_version));
  append_le32(&w.out, low_word(record.product_version));
  append_le32(&w.out, 0x3f);     // flags mask
  append_le32(&w.out, 0);        // flags
  append_le32(&w.out, 0x40004);  // Windows NT, 32-bit API
  append_le32(&w.out, 1);        // application
  append_le32(&w.out, 0);        // subtype
  append_le32(&w.out, 0);        // date, high and low
  append_le32(&w.out, 0);

  size_t file_info = open_block(&w, u"StringFileInfo", 0, text_value);
  char table_key[9];
  // Eight hex digits, language then code page: language 0x0001 with code page 0x0002 gives
  // "00010002".
  std::snprintf(table_key, sizeof table_key, "%04x%04x", record.language, record.codepage);
  size_t table = open_block(&w, ascii16(table_key), 0, text_value);
  for (const auto& [name, value] : record.strings) {
    std::u16string name16, value16;
    utf8_to_utf16(name, &name16);
    utf8_to_utf16(value, &value16);
    // The value's length counts its UTF-16 units and the terminator.
    size_t entry = open_block(&w, name16, static_cast<uint16_t>(value16.size() + 1), text_value);
    append_text(&w, value16);
    close_block(&w, entry);
  }
  close_block(&w, table);
  close_block(&w, file_info);

  size_t var_info = open_block(&w, u"VarFileInfo", 0, text_value);
  // Binary value of 4 bytes: the language and the code page as two 16-bit words.
  size_t translation = open_block(&w, u"Translation", 4, binary_value);
  append_le16(&w.out, record.language);
  append_le16(&w.out, record.codepage);
  close_block(&w, translation);
  close_block(&w, var_info);
  if (w.out.size() > 0xffff) return {};  // every length field is 16 bits
  close_block(&w, root);
  return std::move(w.out);
}

// The lead byte decides 0 to 3 continuation bytes, each of the form 10xxxxxx. Overlong forms,
// surrogate code points, values past 0x10ffff and cut-short sequences return false, and out keeps
// only what came before. Code points from 0x10000 become a surrogate pair: U+1F600 gives 0xD83D
// 0xDE00.
bool utf8_to_utf16(const std::string& text, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xe0) == 0xc0) {
      cp = c & 0x1f, extra = 1;
    } else if ((c & 0xf0) == 0xe0) {
      cp = c & 0x0f, extra = 2;
    } else if ((c & 0xf8) == 0xf0) {
      cp = c & 0x07, extra = 3;
    } else {
      return false;
    }
    // Needs extra bytes after i: with extra 2 and only 2 bytes left from i, the sequence is cut
    // short.
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    // The smallest code point each length may encode; anything below is overlong.
    static const uint32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    if (cp >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xd800 + ((cp - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xdc00 + ((cp - 0x10000) & 0x3ff)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

namespace {

// One block of a version record read back: key, value bytes, type and the extent of its
// children. All offsets lie inside the record.
struct read_block {
  std::u16string key;
  size_t value_at = 0, value_size = 0;
  uint16_t type = 0;
  size_t children_at = 0, end = 0;
};

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
size_t align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Fails when the 6-byte header or the stated length passes limit, when the length is under 6, or
// when the key has no zero terminator inside the block. A value length that overruns the block is
// clipped to what remains instead of failing.
int read_block_at(std::span<const uint8_t> b, size_t at, size_t limit, read_block* out) {
  if (at + 6 > limit) return -1;
  size_t length = load_le16(&b[at]);
  size_t value_length = load_le16(&b[at + 2]);
  out->type = load_le16(&b[at + 4]);
  if (length < 6 || at + length > limit) return -1;
  out->end = at + length;
  out->key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > out->end) return -1;
    uint16_t c = load_le16(&b[p]);
    if (c == 0) break;
    out->key.push_back(static_cast<char16_t>(c));
  }
  p = align4(p + 2);
  out->value_at = p;
  out->value_size = out->type == text_value ? value_length * 2 : value_length;
  if (p + out->value_size > out->end) out->value_size = p > out->end ? 0 : out->end - p;
  // children_at may land past end; callers read children only while below end.
  out->children_at = align4(p + out->value_size);
  return 0;
}

// Converts UTF-16LE in [at, at + size) to UTF-8, stopping at a zero unit or at the span's end. A
// high surrogate followed by a low one combines into one code point. Any other surrogate is
// encoded alone as three bytes.
std::string utf8_of(std::span<const uint8_t> b, size_t at, size_t size) {
  std::string out;
  for (size_t i = at; i + 2 <= at + size && i + 2 <= b.size(); i += 2) {
    uint32_t c = load_le16(&b[i]);
    if (c == 0) break;
    if (c >= 0xd800 && c < 0xdc00 && i + 4 <= at + size && i + 4 <= b.size()) {
      uint32_t low = load_le16(&b[i + 2]);
      if (low >= 0xdc00 && low < 0xe000) {
        c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
        i += 2;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

// The four parts of a version held in two 32-bit words, most significant first.
version_number version_from_words(uint32_t high, uint32_t low) {
  version_number v;
  v.part[0] = static_cast<uint16_t>(high >> 16);
  v.part[1] = static_cast<uint16_t>(high);
  v.part[2] = static_cast<uint16_t>(low >> 16);
  v.part[3] = static_cast<uint16_t>(low);
  return v;
}

}  // namespace

// The root value must hold at least 52 bytes starting with the fixed-info signature; the versions
// come from byte offsets 8 to 20. Only the first table of each StringFileInfo is read. Other
// children such as VarFileInfo are skipped, and language and code page keep their defaults. A
// malformed top-level child or string fails the whole decode; a malformed first table is just
// skipped.
int decode_version_record(std::span<const uint8_t> bytes, version_record* out) {
  *out = version_record();
  // The explicit clear makes strings start empty whatever a default version_record holds.
  out->strings.clear();
  read_block root;
  if (read_block_at(bytes, 0, bytes.size(), &root) != 0 || root.value_size < 52 ||
      load_le32(&bytes[root.value_at]) != 0xfeef04bdu)
    return -1;
  const uint8_t* fixed = &bytes[root.value_at];
  out->file_version = version_from_words(load_le32(fixed + 8), load_le32(fixed + 12));
  out->product_version = version_from_words(load_le32(fixed + 16), load_le32(fixed + 20));
  // StringFileInfo, its first string table, and the strings in it.
  for (size_t at = root.children_at; at < root.end;) {
    read_block info;
    if (read_block_at(bytes, at, root.end, &info) != 0) return -1;
    if (info.key == u"StringFileInfo") {
      read_block table;
      if (info.children_at < info.end && read_block_at(bytes, info.children_at, info.end, &table) == 0) {
        for (size_t s = table.children_at; s < table.end;) {
          read_block str;
          if (read_block_at(bytes, s, table.end, &str) != 0) return -1;
          std::vector<uint8_t> key_bytes;
          // The key is turned back into bytes so that utf8_of converts it the same way as the
          // value.
          for (char16_t c : str.key) append_le16(&key_bytes, c);
          out->strings.emplace_back(utf8_of(key_bytes, 0, key_bytes.size()),
                                    utf8_of(bytes, str.value_at, str.value_size));
          s = align4(str.end);
        }
      }
    }
    // Each sibling starts at the next 4-byte boundary after the previous block's end.
    at = align4(info.end);
  }
  return 0;
}
