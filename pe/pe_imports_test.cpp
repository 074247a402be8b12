/*
 * Tests the import reader against PE images from the fixture. `read_imports` parses the headers,
 * asks `pe_imports_begin` whether a table is present, and then calls `pe_imports_next` until it
 * gives something other than a name. The tests check the names in table order and the absent and
 * empty tables. They also spoil single fields to check that each malformed layout is refused, and
 * that `pe_address_to_offset` maps addresses within the headers, the section and the bytes the
 * file holds.
 */
#include "pe/pe_imports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pe/pe_fixture.h"

namespace {

// The first section header: the 24 bytes of signature and file header, then a 240-byte optional
// header, the PE32+ size.
constexpr size_t section_header = fixture_pe_offset + 24 + 240;

// What the reader finds at the start, every name it gives, and its last step (the end
// of the table, or a malformed one).
struct read_result {
  // Both default to malformed, so a failed header parse reports malformed on both.
  pe_import_table begin = pe_import_table::malformed;
  pe_import_step last = pe_import_step::malformed;
  std::vector<std::string> names;
};

// The name views point into b, so each is copied into a std::string before the next step.
read_result read_imports(const std::vector<uint8_t>& b) {
  read_result r;
  pe_headers h;
  if (pe_parse_headers(b, &h) != pe_status::ok) {
    ADD_FAILURE() << "the fixture's headers do not parse";
    return r;
  }
  pe_import_cursor cursor;
  r.begin = pe_imports_begin(b, h, &cursor);
  // An absent or malformed table is never walked, and last keeps its default.
  if (r.begin != pe_import_table::present) return r;
  std::string_view name;
  while ((r.last = pe_imports_next(b, h, &cursor, &name)) == pe_import_step::name) r.names.emplace_back(name);
  return r;
}

TEST(PeImports, ReadsTheNamesInTableOrder) {
  read_result r = read_imports(fixture_dll_importing({"KERNEL32.dll", "libdep.dll", "lua54.dll"}));
  ASSERT_EQ(r.begin, pe_import_table::present);
  EXPECT_EQ(r.last, pe_import_step::end);
  EXPECT_EQ(r.names, (std::vector<std::string>{"KERNEL32.dll", "libdep.dll", "lua54.dll"}));

  // A name that the headers hold is read from the headers, as the loader maps them.
  std::vector<uint8_t> b = fixture_dll_importing({"x.dll"});
  // Eleven bytes copy the terminator too; 0x300 lies inside the headers.
  std::memcpy(&b[0x300], "inhead.dll", 11);
  // Offset 12 of an import descriptor is its Name address; 0x300 is an address within the headers.
  store32(&b, fixture_import_offset + 12, 0x300);
  r = read_imports(b);
  EXPECT_EQ(r.names, (std::vector<std::string>{"inhead.dll"}));

  // A table that imports nothing.
  r = read_imports(fixture_dll_importing({}));
  EXPECT_EQ(r.begin, pe_import_table::present);
  EXPECT_EQ(r.last, pe_import_step::end);
  EXPECT_TRUE(r.names.empty());
  b = fixture_dll_importing({"x.dll"});
  // A zero directory address means no import table, not an empty one.
  store32(&b, fixture_directory_offset(pe_dir_import), 0);
  EXPECT_EQ(read_imports(b).begin, pe_import_table::absent);
}

TEST(PeImports, RefusesMalformedTablesWithoutReadingPastThem) {
  struct bad_case {
    const char* what;
    pe_import_table begin;  // what pe_imports_begin gives; when present, the walk ends malformed
    std::function<void(std::vector<uint8_t>*)> spoil;
  };
  const bad_case cases[] = {
      {"directory outside every section and the headers", pe_import_table::malformed,
       [](auto* b) { store32(b, fixture_directory_offset(pe_dir_import), 0x9000); }},
      {"section data past the end of the file", pe_import_table::malformed,
       [](auto* b) { store32(b, section_header + 20, 0xfffffff0); }},
      {"file ends inside the section", pe_import_table::present,
       [](auto* b) { b->resize(fixture_import_offset + 30); }},
      {"no zero descriptor before the section ends", pe_import_table::present,
       [](auto* b) {
         std::memcpy(&(*b)[0x300], "a.dll", 6);
         // Each 20-byte slot up to the end of the file gets a Name, so no slot is all zero.
         for (size_t at = fixture_import_offset; at + 20 <= b->size(); at += 20) store32(b, at + 12, 0x300);
       }},
      {"name in the zero-filled tail of the section", pe_import_table::present,
       [](auto* b) {
         // Offset 8 is VirtualSize; the name at +0x800 then falls past the raw bytes, in memory
         // that the file does not back.
         store32(b, section_header + 8, 0x2000);  // virtual size beyond the raw data
         store32(b, fixture_import_offset + 12, fixture_import_address + 0x800);
       }},
      {"name at an address no section holds", pe_import_table::present,
       [](auto* b) { store32(b, fixture_import_offset + 12, 0x7fff0000); }},
      {"empty name", pe_import_table::present, [](auto* b) { (*b)[fixture_import_offset + 40] = 0; }},
      {"name unterminated at the end of the section", pe_import_table::present,
       [](auto* b) {
         std::memset(&b->data()[0x7f0], 'a', 16);
         // The 16 bytes from file 0x7f0 run to the section's raw end at 0x800, leaving no
         // terminator.
         store32(b, fixture_import_offset + 12, fixture_import_address + 0x3f0);
       }},
      {"name longer than a path", pe_import_table::present,
       [](auto* b) {
         // 300 non-zero bytes from file 0x500, which +0x100 maps to, with no terminator among
         // them.
         std::memset(&b->data()[0x500], 'a', 300);
         store32(b, fixture_import_offset + 12, fixture_import_address + 0x100);
       }},
  };
  for (const bad_case& c : cases) {
    // Each case starts from a fresh one-import image, so one case's change cannot leak into the
    // next.
    std::vector<uint8_t> b = fixture_dll_importing({"one.dll"});
    c.spoil(&b);
    read_result r = read_imports(b);
    EXPECT_EQ(r.begin, c.begin) << c.what;
    if (c.begin == pe_import_table::present) {
      EXPECT_EQ(r.last, pe_import_step::malformed) << c.what;
    }
  }
}

TEST(PeImports, MapsAddressesToTheFileBytesBehindThem) {
  std::vector<uint8_t> b = fixture_dll_importing({});
  pe_headers h;
  ASSERT_EQ(pe_parse_headers(b, &h), pe_status::ok);
  uint64_t offset = 0, available = 0;
  // The section loads at 0x1000 from file 0x400 with 0x400 raw bytes: 0x1010 gives 0x410, and
  // 0x3f0 bytes remain.
  ASSERT_EQ(pe_address_to_offset(b, h, 0x1010, &offset, &available), 0);
  EXPECT_EQ(offset, 0x410u);
  EXPECT_EQ(available, 0x3f0u);
  ASSERT_EQ(pe_address_to_offset(b, h, 0x10, &offset, &available), 0);
  EXPECT_EQ(offset, 0x10u);
  EXPECT_EQ(available, fixture_size_of_headers - 0x10u);
  // 0x1400 is one past the section's raw end, and no section holds 0xffffffff.
  EXPECT_EQ(pe_address_to_offset(b, h, 0x1400, &offset, &available), -1);
  EXPECT_EQ(pe_address_to_offset(b, h, 0xffffffff, &offset, &available), -1);
  // A file cut short: only the bytes that are there count.
  b.resize(0x500);
  ASSERT_EQ(pe_address_to_offset(b, h, 0x1010, &offset, &available), 0);
  // Once the file is cut to 0x500, only 0x500 - 0x410 = 0xf0 bytes remain.
  EXPECT_EQ(available, 0xf0u);
}

}  // namespace
