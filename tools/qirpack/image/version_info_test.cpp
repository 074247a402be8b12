/*
 * Tests the version-record functions against the format rather than against their own output.
 * Version numbers are parsed and printed back in full "A.B.C.D" form. A record is encoded and then
 * walked by a separate block reader written here, which checks each key, the fixed versions, the
 * string table and the translation. Two further tests check that an oversized record is refused
 * and that UTF-8 conversion accepts and rejects what it should.
 */
#include "tools/qirpack/image/version_info.h"

#include <gtest/gtest.h>

#include <map>

#include "byte_order/byte_order.h"

namespace {

TEST(VersionInfo, VersionNumbers) {
  struct good_case {
    const char* text;
    std::string normal;
  } good[] = {{"1.2.3.4", "1.2.3.4"}, {"7", "7.0.0.0"},
              {"1.20", "1.20.0.0"},   {"65535.65535.65535.65535", "65535.65535.65535.65535"},
              {"0.0.0.0", "0.0.0.0"}, {"00010.2.3", "10.2.3.0"}};
  // Each accepted text must print back in four-part form, with missing parts as 0 and leading
  // zeros dropped ("00010" becomes 10).
  for (const good_case& c : good) {
    version_number v;
    std::string err;
    EXPECT_EQ(parse_version_number(c.text, &v, &err), 0) << c.text << ": " << err;
    EXPECT_EQ(version_text(v), c.normal) << c.text;
  }
  // Blanks, signs, hex, commas, empty or extra parts and values over 65535 are all refused, and so
  // is "000001": a part of six digits fails even though its value is small.
  for (const char* bad : {"", "1..2", "1.2.3.4.5", "65536", "1.2.3.99999", "a.b.c.d", "1.2.", ".1", "-1", "+1", " 1",
                          "1.2.3.4 ", "1,2,3,4", "0x10", "000001"}) {
    version_number v;
    std::string err;
    EXPECT_EQ(parse_version_number(bad, &v, &err), -1) << bad;
    // The message must quote the rejected text in double quotes, so an empty input still shows up
    // as "".
    EXPECT_NE(err.find(std::string("\"") + bad + "\""), std::string::npos) << err;
  }
}

// A reader of the record's blocks, written from the format: length, value length, type,
// key, padding to 4, value, padding, children.
struct block {
  std::u16string key;
  std::vector<uint8_t> value;
  uint16_t type = 0;
  std::vector<block> children;
};

// Rounds up to a multiple of 4, as the format aligns keys, values and children: 13 becomes 16, and
// 16 stays 16.
size_t pad4(size_t n) { return (n + 3) & ~size_t{3}; }

// wType 1 marks text, whose value length counts 16-bit units; otherwise it counts bytes.
block read_block(const std::vector<uint8_t>& b, size_t at, size_t end) {
  // Each block starts with three little-endian 16-bit fields: total length, value length and type.
  block out;
  size_t length = load_le16(&b[at]);
  // A child may not run past the block that contains it.
  EXPECT_LE(at + length, end);
  size_t value_length = load_le16(&b[at + 2]);
  out.type = load_le16(&b[at + 4]);
  size_t p = at + 6;
  // The key is UTF-16 that ends at a zero unit.
  while (load_le16(&b[p])) {
    out.key += static_cast<char16_t>(load_le16(&b[p]));
    p += 2;
  }
  // Steps over the zero terminator, then pads to 4 before the value starts.
  p = pad4(p + 2);
  // A text value of 6 units takes 12 bytes; a binary value of 52 takes 52.
  size_t value_bytes = out.type == 1 ? value_length * 2 : value_length;
  out.value.assign(b.begin() + p, b.begin() + p + value_bytes);
  p = pad4(p + value_bytes);
  // Whatever follows the padded value, up to this block's length, is children. Each child is
  // stepped over by its own stored length, padded to 4.
  while (p < at + length) {
    out.children.push_back(read_block(b, p, at + length));
    p = pad4(p + load_le16(&b[p]));
  }
  return out;
}

// Pairs bytes into little-endian UTF-16 units; an odd final byte is dropped.
std::u16string text_of(const std::vector<uint8_t>& value) {
  std::u16string s;
  for (size_t i = 0; i + 1 < value.size(); i += 2) s += static_cast<char16_t>(load_le16(&value[i]));
  return s;
}

TEST(VersionInfo, RecordLayout) {
  version_record r;
  std::string err;
  ASSERT_EQ(parse_version_number("1.2.3.4", &r.file_version, &err), 0);
  ASSERT_EQ(parse_version_number("5.6", &r.product_version, &err), 0);
  set_version_string(&r, "CompanyName", "Example Ltd");
  set_version_string(&r, "ProductName", "Th\xc3\xa9");  // é: UTF-16 0x00e9
  set_version_string(&r, "Comments", "");
  set_version_string(&r, "CompanyName", "Example Ltd.");  // replaces the first value
  std::vector<uint8_t> bytes = encode_version_record(r);
  // 92 is the smallest possible root: 6 header bytes, plus "VS_VERSION_INFO" with its terminator
  // (32 bytes) padded from 38 to 40, plus the 52-byte fixed block.
  ASSERT_GE(bytes.size(), 92u);
  EXPECT_EQ(load_le16(&bytes[0]), bytes.size());

  block root = read_block(bytes, 0, bytes.size());
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);
  const uint8_t* fixed = root.value.data();
  // The fixed block's signature comes first; the version words follow at offsets 8 to 20.
  EXPECT_EQ(load_le32(fixed), 0xfeef04bdu);
  EXPECT_EQ(load_le32(fixed + 8), 0x00010002u);   // file version high: 1.2
  EXPECT_EQ(load_le32(fixed + 12), 0x00030004u);  // low: 3.4
  // Product version 5.6 gives a high word of 5.6 and a low word of 0, because missing parts parse
  // as 0.
  EXPECT_EQ(load_le32(fixed + 16), 0x00050006u);
  EXPECT_EQ(load_le32(fixed + 20), 0u);
  ASSERT_EQ(root.children.size(), 2u);
  const block& sfi = root.children[0];
  EXPECT_EQ(sfi.key, u"StringFileInfo");
  ASSERT_EQ(sfi.children.size(), 1u);
  // The table's key is the language (0x0409) and the code page (1200, which is 0x04b0) written as
  // eight hex digits.
  EXPECT_EQ(sfi.children[0].key, u"040904b0");
  std::map<std::u16string, std::u16string> strings;
  // A map is used so the test does not depend on the stored order. Only three names arrive,
  // because the second CompanyName replaced the first rather than adding an entry.
  for (const block& s : sfi.children[0].children) strings[s.key] = text_of(s.value);
  EXPECT_EQ(strings.size(), 3u);
  // Stored values keep their terminating zero unit, so even the empty Comments value holds one
  // unit.
  EXPECT_EQ(strings[u"CompanyName"], std::u16string(u"Example Ltd.") + u'\0');
  EXPECT_EQ(strings[u"ProductName"], std::u16string(u"Th\u00e9") + u'\0');
  EXPECT_EQ(strings[u"Comments"], std::u16string(1, u'\0'));
  const block& vfi = root.children[1];
  EXPECT_EQ(vfi.key, u"VarFileInfo");
  ASSERT_EQ(vfi.children.size(), 1u);
  EXPECT_EQ(vfi.children[0].key, u"Translation");
  // Translation holds the language and then the code page, each as a little-endian 16-bit value.
  EXPECT_EQ(vfi.children[0].value, (std::vector<uint8_t>{0x09, 0x04, 0xb0, 0x04}));
}

TEST(VersionInfo, OversizedRecordIsRefused) {
  version_record r;
  // 40000 characters become 80000 bytes of UTF-16, more than a 16-bit length can count.
  set_version_string(&r, "Comments", std::string(40000, 'x'));
  EXPECT_TRUE(encode_version_record(r).empty());
}

TEST(VersionInfo, Utf8Conversion) {
  std::u16string out;
  EXPECT_TRUE(utf8_to_utf16("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", &out));
  EXPECT_EQ(out, u"a\u00e9\u20ac\U0001F600");
  // The rejects cover lone and missing continuation bytes, an overlong form, a surrogate, a value
  // past U+10FFFF and a byte that never starts a sequence.
  for (const char* bad :
       {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\xe2\x82"})
    EXPECT_FALSE(utf8_to_utf16(bad, &out)) << bad;
}

}  // namespace
