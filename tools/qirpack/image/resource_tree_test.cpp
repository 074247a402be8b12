/*
 * Round-trips resource trees through serialize_resource_tree and parse_resource_tree. The tests
 * check the sorted order and the root's counts, that the same tree gives the same bytes, that data
 * addresses follow the section address, and that damaged sections are refused with a message. The
 * damaged sections are made by overwriting single words in a good section, at offsets read from
 * that section's own directory entries.
 */
#include "tools/qirpack/image/resource_tree.h"

#include <gtest/gtest.h>

#include "byte_order/byte_order.h"

namespace {

// The codepage defaults to 0, which dump prints as "cp0".
resource_leaf leaf(uint16_t language, std::vector<uint8_t> data, uint32_t codepage = 0) {
  resource_leaf l;
  l.language = language;
  l.codepage = codepage;
  l.data = std::move(data);
  return l;
}

// Types, names and languages out of order, named and numbered keys, odd data sizes.
resource_tree sample_tree() {
  resource_tree t;
  t.types.push_back({resource_number(24), {{resource_number(1), {leaf(0x409, {'<', 'a', '/', '>'})}}}});
  t.types.push_back({resource_name(u"ZDATA"),
                     {{resource_number(7), {leaf(0, {1, 2, 3})}},
                      {resource_name(u"B"), {leaf(0, {8})}},
                      {resource_name(u"a"), {leaf(0, {7})}}}});
  // WINEXE lists language 0x809 before 0x409, so the serializer must reorder the languages within
  // an entry.
  t.types.push_back({resource_number(14),
                     {{resource_number(3), {leaf(0x409, {9})}},
                      {resource_name(u"WINEXE"), {leaf(0x809, {5, 5}), leaf(0x409, {4, 4, 4}, 1252)}}}});
  return t;
}

// Each UTF-16 unit is narrowed to one char, which is enough for the ASCII names used here.
std::string describe(const resource_id& id) {
  if (!id.named) return std::to_string(id.number);
  return std::string(id.name.begin(), id.name.end());
}

// The tree as text, in its stored order: what a reader of the section would see.
std::string dump(const resource_tree& t) {
  std::string out;
  for (const resource_type& type : t.types)
    for (const resource_entry& e : type.entries)
      for (const resource_leaf& l : e.languages) {
        out += describe(type.type) + "/" + describe(e.name) + "/" + std::to_string(l.language) + " cp" +
               std::to_string(l.codepage) + " [";
        for (uint8_t b : l.data) out += std::to_string(b) + ",";
        out += "]\n";
      }
  return out;
}

// The expected dump shows the sorted order. The named type ZDATA comes before types 14 and 24.
// Within ZDATA, "a" comes before "B" because the names compare as "A" and "B", and the number 7
// comes last. Languages 0x409 (1033) come before 0x809 (2057).
TEST(ResourceTree, RoundTripSortsNamesFirstWithoutCaseThenNumbers) {
  const uint32_t rva = 0x7000;
  std::vector<uint8_t> section = serialize_resource_tree(sample_tree(), rva);
  resource_tree back;
  std::string err;
  ASSERT_EQ(parse_resource_tree(section, rva, 0, &back, &err), 0) << err;
  EXPECT_EQ(dump(back),
            "ZDATA/a/0 cp0 [7,]\n"  // before "B", which code-unit order would put first
            "ZDATA/B/0 cp0 [8,]\n"
            "ZDATA/7/0 cp0 [1,2,3,]\n"
            "14/WINEXE/1033 cp1252 [4,4,4,]\n"
            "14/WINEXE/2057 cp0 [5,5,]\n"
            "14/3/1033 cp0 [9,]\n"
            "24/1/1033 cp0 [60,97,47,62,]\n");
  // The root directory counts one named and two numbered types.
  EXPECT_EQ(load_le16(&section[12]), 1);
  // The named and numbered counts sit at offsets 12 and 14 of the 16-byte directory header.
  EXPECT_EQ(load_le16(&section[14]), 2);
  // Laid out again at the same address, the bytes are the same.
  EXPECT_EQ(serialize_resource_tree(back, rva), section);
  // The serialized section's size is padded to a multiple of 8 bytes.
  EXPECT_EQ(section.size() % 8, 0u);
}

TEST(ResourceTree, DataAddressesFollowTheSectionAddress) {
  std::vector<uint8_t> at_a = serialize_resource_tree(sample_tree(), 0x1000);
  resource_tree back;
  std::string err;
  // Read as if loaded elsewhere, every data address falls outside the section.
  EXPECT_EQ(parse_resource_tree(at_a, 0x9000, 0, &back, &err), -1);
  EXPECT_NE(err.find("outside"), std::string::npos) << err;
  EXPECT_EQ(parse_resource_tree(at_a, 0x1000, 0, &back, &err), 0) << err;
}

TEST(ResourceTree, EmptyTreeIsARootWithoutEntries) {
  std::vector<uint8_t> section = serialize_resource_tree(resource_tree(), 0x1000);
  // An empty tree gives only the 16-byte root header, with both counts zero.
  EXPECT_EQ(section, std::vector<uint8_t>(16, 0));
}

TEST(ResourceTree, BrokenSectionsAreRefused) {
  const uint32_t rva = 0x2000;
  const std::vector<uint8_t> good = serialize_resource_tree(sample_tree(), rva);
  // Offsets in the good layout: the root's first entry (the named type ZDATA) and the
  // directory it points to.
  uint32_t zdata_dir = load_le32(&good[16 + 4]) & 0x7fffffff;
  uint32_t name_entry = zdata_dir + 16;
  // This is the first name entry's language directory. Its first entry's second word at +4 holds
  // the leaf's data-entry offset.
  uint32_t lang_dir = load_le32(&good[name_entry + 4]) & 0x7fffffff;
  uint32_t leaf_word = load_le32(&good[lang_dir + 16 + 4]);
  struct bad_case {
    const char* what;
    size_t at;
    uint32_t value;
    bool is16;
    const char* message;
  } cases[] = {
      {"root counts more entries than fit", 14, 0xffff, true, "outside the section"},
      {"type name past the end", 16, 0x80000000u | 0xfffff0, false, "name outside"},
      {"type entry pointing at data", 20, 0x10, false, "data entry where a directory"},
      {"a fourth level", lang_dir + 16 + 4, 0x80000000u | lang_dir, false, "more than three"},
      {"data entry past the end", lang_dir + 16 + 4, 0xfffff0, false, "data entry outside"},
      {"data past the end", leaf_word + 4, 0x100000, false, "resource data outside"},
      {"data before the section", leaf_word, rva - 4, false, "resource data outside"},
      {"a named language", lang_dir + 16, 0x80000000u | 16, false, "named language"},
  };
  for (const bad_case& c : cases) {
    // Each case changes one word in a fresh copy, so only one fault is present at a time.
    std::vector<uint8_t> bytes = good;
    if (c.is16)
      store_le16(&bytes[c.at], static_cast<uint16_t>(c.value));
    else
      store_le32(&bytes[c.at], c.value);
    resource_tree tree;
    std::string err;
    EXPECT_EQ(parse_resource_tree(bytes, rva, 0, &tree, &err), -1) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
  resource_tree tree;
  std::string err;
  // Ten bytes cannot hold the 16-byte root header.
  EXPECT_EQ(parse_resource_tree(std::span<const uint8_t>(good.data(), 10), rva, 0, &tree, &err), -1);
  // A root at the very end of the section leaves no room for its header.
  EXPECT_EQ(parse_resource_tree(good, rva, static_cast<uint32_t>(good.size()), &tree, &err), -1);
}

}  // namespace
