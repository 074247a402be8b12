/*
 * Tests the PE header reader on images built by the fixture: both optional header forms parse to
 * the expected offsets, each broken or cut header gets its own status, the directory count is
 * bounded by both the declared number and the optional header's size, entries and section headers
 * past the given bytes are refused, and a certificate table counts only when it ends the file.
 * Each table-driven test starts every case from a fresh image, so one case's edit never reaches
 * the next.
 */
#include "pe/pe_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "pe/pe_fixture.h"

namespace {

// The file header follows the 4-byte "PE\0\0" signature, and the optional header follows the
// 20-byte file header.
constexpr size_t file_header = fixture_pe_offset + 4;
constexpr size_t optional = file_header + 20;

TEST(PeHeaders, ReadsBothOptionalHeaderForms) {
  struct form {
    bool pe32;
    uint16_t magic;
    uint64_t directories;
    uint64_t sections;
  };
  // The directories start 112 bytes into a PE32+ optional header and 96 into a PE32 one; the
  // section table follows the optional header, after 240 or 224 bytes, the two standard sizes.
  const form forms[] = {
      {false, pe32plus_magic, optional + 112, optional + 240},
      {true, pe32_magic, optional + 96, optional + 224},
  };
  for (const form& f : forms) {
    std::vector<uint8_t> b = fixture_image(f.pe32);
    pe_headers h;
    ASSERT_EQ(pe_parse_headers(b, &h), pe_status::ok) << f.pe32;
    EXPECT_EQ(h.pe_offset, fixture_pe_offset);
    EXPECT_EQ(h.machine, f.pe32 ? 0x14c : 0x8664);
    EXPECT_EQ(h.magic, f.magic);
    EXPECT_EQ(h.section_count, 2);
    EXPECT_EQ(h.optional_offset, optional);
    EXPECT_EQ(h.checksum_offset, optional + 64);
    EXPECT_EQ(h.size_of_headers, fixture_size_of_headers);
    EXPECT_EQ(h.directory_count, 16u);
    EXPECT_EQ(h.directories_offset, f.directories);
    EXPECT_EQ(h.section_table_offset, f.sections);
    // Each directory entry is 8 bytes, so entry 4 (security) lies 32 bytes past entry 0, and entry
    // 2 (resource) 16 bytes past it, as checked below.
    EXPECT_EQ(fixture_directory_offset(pe_dir_security, f.pe32), f.directories + 32);

    store32(&b, fixture_directory_offset(pe_dir_resource, f.pe32), 0x2000);
    store32(&b, fixture_directory_offset(pe_dir_resource, f.pe32) + 4, 0x123);
    pe_directory d;
    ASSERT_EQ(pe_data_directory(b, h, pe_dir_resource, &d), 0);
    EXPECT_EQ(d.address, 0x2000u);
    EXPECT_EQ(d.size, 0x123u);
    EXPECT_EQ(d.entry_offset, f.directories + 16);

    pe_section s;
    // Section 1 is the second header, 40 bytes after the first; index 2 equals section_count and
    // is refused.
    ASSERT_EQ(pe_section_at(b, h, 1, &s), 0);
    EXPECT_STREQ(s.name, ".rsrc");
    EXPECT_EQ(s.virtual_address, 0x2000u);
    EXPECT_EQ(s.raw_offset, fixture_size_of_headers + 0x100);
    EXPECT_EQ(s.header_offset, f.sections + 40);
    EXPECT_EQ(pe_section_at(b, h, 2, &s), -1);
  }
}

// Each case spoils one part of an otherwise valid image. A missing "MZ" or signature is not_pe; an
// e_lfanew that leaves no room for the signature head is truncated, including 0xfffffffe, which
// would wrap a 32-bit sum with the head's size. Magic 0x107 is malformed, and so is an optional
// size of 111 at file_header + 16, one byte short of the 112 bytes a PE32+ optional header holds
// before its directories.
TEST(PeHeaders, RefusesWhatIsNotAWholeHeader) {
  struct bad_case {
    const char* what;
    pe_status expected;
    std::function<void(std::vector<uint8_t>*)> spoil;
  };
  const bad_case cases[] = {
      {"empty", pe_status::not_pe, [](auto* b) { b->clear(); }},
      {"shorter than the DOS header", pe_status::not_pe, [](auto* b) { b->resize(0x3f); }},
      {"no MZ", pe_status::not_pe, [](auto* b) { (*b)[1] = 'X'; }},
      {"wrong PE signature", pe_status::not_pe, [](auto* b) { (*b)[fixture_pe_offset + 3] = 1; }},
      {"e_lfanew past the end", pe_status::truncated,
       [](auto* b) { store32(b, 0x3c, static_cast<uint32_t>(b->size())); }},
      {"e_lfanew at the last 3 bytes", pe_status::truncated,
       [](auto* b) { store32(b, 0x3c, static_cast<uint32_t>(b->size() - 3)); }},
      {"e_lfanew at the top of 32 bits", pe_status::truncated, [](auto* b) { store32(b, 0x3c, 0xfffffffe); }},
      {"bytes end inside the file header", pe_status::truncated, [](auto* b) { b->resize(file_header + 10); }},
      {"bytes end inside the optional header", pe_status::truncated, [](auto* b) { b->resize(optional + 100); }},
      {"unknown magic", pe_status::malformed, [](auto* b) { store16(b, optional, 0x107); }},
      {"optional header smaller than its fixed part", pe_status::malformed,
       [](auto* b) { store16(b, file_header + 16, 111); }},
  };
  for (const bad_case& c : cases) {
    std::vector<uint8_t> b = fixture_image();
    c.spoil(&b);
    pe_headers h;
    EXPECT_EQ(pe_parse_headers(b, &h), c.expected) << c.what;
  }
}

// pe_image_head reads only the DOS header and the 26-byte signature head, so it reports which of
// the two fails; an e_lfanew past the end or bytes cut inside the file header both give
// no_signature.
TEST(PeImageHead, SaysWhichHeaderIsMissing) {
  struct head_case {
    const char* what;
    pe_head_status expected;
    std::function<void(std::vector<uint8_t>*)> spoil;
  };
  const head_case cases[] = {
      {"a whole image", pe_head_status::ok, [](auto*) {}},
      {"shorter than the DOS header", pe_head_status::no_dos_header, [](auto* b) { b->resize(0x3f); }},
      {"no MZ", pe_head_status::no_dos_header, [](auto* b) { (*b)[1] = 'X'; }},
      {"wrong PE signature", pe_head_status::no_signature, [](auto* b) { (*b)[fixture_pe_offset + 3] = 1; }},
      {"e_lfanew past the end", pe_head_status::no_signature,
       [](auto* b) { store32(b, 0x3c, static_cast<uint32_t>(b->size() + 1)); }},
      {"bytes end inside the signature head", pe_head_status::no_signature,
       [](auto* b) { b->resize(file_header + 10); }},
  };
  for (const head_case& c : cases) {
    std::vector<uint8_t> b = fixture_image();
    c.spoil(&b);
    pe_signature_head head{};
    EXPECT_EQ(pe_image_head(b, &head), c.expected) << c.what;
    // The default fixture image is PE32+, so a whole image gives magic 0x20b.
    if (c.expected == pe_head_status::ok) EXPECT_EQ(head.magic, 0x20b) << c.what;
  }
}

// optional + 108 is the PE32+ count of directories, just before the entries at 112. The count is
// the smaller of the declared number and the whole 8-byte entries that the optional header's size
// leaves room for: 112 + 3 * 8 + 7 bytes still hold only 3, and 0xffffffff with 240 bytes gives
// 16.
TEST(PeHeaders, CountsOnlyDirectoriesBothDeclaredAndInsideTheOptionalHeader) {
  struct count_case {
    uint32_t declared;
    uint16_t optional_size;
    uint32_t expected;
  };
  const count_case cases[] = {
      {16, 240, 16},         {5, 240, 5},  {0, 240, 0}, {16, 112 + 3 * 8, 3}, {16, 112 + 3 * 8 + 7, 3},
      {0xffffffff, 240, 16}, {16, 112, 0},
  };
  for (const count_case& c : cases) {
    std::vector<uint8_t> b = fixture_image();
    store32(&b, optional + 108, c.declared);
    store16(&b, file_header + 16, c.optional_size);
    pe_headers h;
    ASSERT_EQ(pe_parse_headers(b, &h), pe_status::ok);
    EXPECT_EQ(h.directory_count, c.expected) << c.declared << " " << c.optional_size;
    pe_directory d;
    // The security entry is index 4, so it is readable only when more than 4 entries count.
    EXPECT_EQ(pe_data_directory(b, h, pe_dir_security, &d), c.expected > 4 ? 0 : -1);
  }
}

TEST(PeHeaders, ReadsNothingOutsideAHeaderBlock) {
  // Only the first block of a file is at hand: entries and section headers past its end
  // are reported missing, not read.
  std::vector<uint8_t> b = fixture_image();
  pe_headers h;
  // The span stops 1 byte short of the end of the security entry's 8 bytes, yet parsing still
  // succeeds; the resource entry before it is whole and readable.
  std::span<const uint8_t> upto_security(b.data(), fixture_directory_offset(pe_dir_security) + 7);
  ASSERT_EQ(pe_parse_headers(upto_security, &h), pe_status::ok);
  pe_directory d;
  EXPECT_EQ(pe_data_directory(upto_security, h, pe_dir_resource, &d), 0);
  EXPECT_EQ(pe_data_directory(upto_security, h, pe_dir_security, &d), -1);
  pe_section s;
  // The span holds the first section header's 40 bytes and 39 of the second's, so only index 0 can
  // be read.
  std::span<const uint8_t> upto_sections(b.data(), h.section_table_offset + 40 + 39);
  EXPECT_EQ(pe_section_at(upto_sections, h, 0, &s), 0);
  EXPECT_EQ(pe_section_at(upto_sections, h, 1, &s), -1);
}

TEST(PeCertificateTable, AcceptsOnlyATableThatEndsTheFile) {
  struct table_case {
    const char* what;
    uint32_t address;  // relative to the end of the image when below 0x10000
    uint32_t size;
    uint64_t file_size;  // 0: image plus table
    unsigned directories;
    int expected;
  };
  const uint32_t image = 0x600;
  // With 4 directories the security entry is not counted. "past the end" is a file one byte
  // shorter than the table's end, "ends before the end" one byte longer. A table from 0x200 to
  // 0x600 ends the file yet is still refused. 0xffffff00 + 0x200 is 0x100000100, past 32 bits; a
  // file size of 0x100, that sum cut to 32 bits, is refused.
  const table_case cases[] = {
      {"a table that ends the file", image, 0x500, 0, 16, 0},
      {"the smallest table", image, 8, 0, 16, 0},
      {"no security entry", image, 0x500, 0, 4, -1},
      {"zero address", 0, 0x500, image + 0x500, 16, -1},
      {"zero size", image, 0, 0, 16, -1},
      {"shorter than a certificate header", image, 7, 0, 16, -1},
      {"past the end", image, 0x500, image + 0x4ff, 16, -1},
      {"ends before the end", image, 0x500, image + 0x501, 16, -1},
      {"inside the headers", 0x200, 0x400, image, 16, -1},
      {"sums past 32 bits", 0xffffff00, 0x200, 0xffffff00ull + 0x200, 16, 0},
      {"sums past 32 bits, wrapped", 0xffffff00, 0x200, 0x100, 16, -1},
  };
  for (const table_case& c : cases) {
    std::vector<uint8_t> b = fixture_image(false, image);
    store32(&b, optional + 108, c.directories);
    size_t entry = fixture_directory_offset(pe_dir_security);
    store32(&b, entry, c.address);
    store32(&b, entry + 4, c.size);
    pe_headers h;
    ASSERT_EQ(pe_parse_headers(b, &h), pe_status::ok);
    pe_directory d{};
    // A zero file_size means address + size, summed in 64 bits so the 0xffffff00 case does not
    // wrap.
    uint64_t file_size = c.file_size ? c.file_size : uint64_t{c.address} + c.size;
    EXPECT_EQ(pe_certificate_table(b, h, file_size, &d), c.expected) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(d.address, c.address) << c.what;
      EXPECT_EQ(d.entry_offset, entry) << c.what;
    }
  }
}

}  // namespace
