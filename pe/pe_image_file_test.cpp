/*
 * Tests that a file's headers match a loaded image's only when they differ in the preferred base
 * alone, that headers cut inside the section table match in neither order, and that an image
 * address maps to a file offset only when the whole range lies in one section's file bytes.
 */
#include "pe/pe_image_file.h"

#include "pe/pe_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr size_t file_header = fixture_pe_offset + 4;
constexpr size_t optional = file_header + 20;
// The section table starts 240 bytes into the optional header, the PE32+ size of the default
// fixture image.
constexpr size_t sections = optional + 240;

// optional + 24 is the PE32+ preferred base, which is not compared; the time stamp at file_header
// + 4 lies inside the compared file header, and offsets 56 and 64 inside the compared run of image
// size, headers size and checksum.
TEST(PeSameImage, OnlyAChangeOfThePreferredBaseKeepsTheImage) {
  using edit = std::function<void(std::vector<uint8_t>*)>;
  struct {
    const char* what;
    edit change;
    bool same;
  } cases[] = {
      {"unchanged", [](std::vector<uint8_t>*) {}, true},
      {"preferred base moved", [](std::vector<uint8_t>* b) { store32(b, optional + 24, 0x40000000); }, true},
      {"time stamp", [](std::vector<uint8_t>* b) { store32(b, file_header + 4, 1); }, false},
      {"size of the image", [](std::vector<uint8_t>* b) { store32(b, optional + 56, 0x9000); }, false},
      {"checksum", [](std::vector<uint8_t>* b) { store32(b, optional + 64, 0x1234); }, false},
      {"a section's file offset", [](std::vector<uint8_t>* b) { store32(b, sections + 40 + 20, 0x600); }, false},
      {"a section's name", [](std::vector<uint8_t>* b) { (*b)[sections + 1] = 'T'; }, false},
      {"not an image", [](std::vector<uint8_t>* b) { (*b)[0] = 'X'; }, false},
  };
  const std::vector<uint8_t> image = fixture_image();
  for (const auto& c : cases) {
    std::vector<uint8_t> file = image;
    c.change(&file);
    EXPECT_EQ(pe_same_image(file, image), c.same) << c.what;
  }
}

TEST(PeSameImage, HeadersCutBeforeTheSectionTableEndsAreNotTheImage) {
  const std::vector<uint8_t> image = fixture_image();
  // Keeping sections + 40 bytes leaves the first of two section headers, so comparing the whole
  // table runs past the cut span.
  std::vector<uint8_t> file(image.begin(), image.begin() + sections + 40);  // one section header of two
  EXPECT_FALSE(pe_same_image(file, image));
  EXPECT_FALSE(pe_same_image(image, file));
}

TEST(PeFileOffsetOf, BytesInsideOneSectionsFileBytesOnly) {
  // .text: address 0x1000, offset 0x400; .rsrc: address 0x2000, offset 0x500; 0x100
  // bytes each, in memory and in the file, unless a case changes .text's sizes.
  struct {
    const char* what;
    uint32_t text_virtual, text_raw;
    uint64_t address, length;
    int64_t offset;  // -1: refused
  } cases[] = {
      {"a whole section", 0x100, 0x100, 0x1000, 0x100, 0x400},
      {"inside", 0x100, 0x100, 0x1010, 0x10, 0x410},
      {"the second section", 0x100, 0x100, 0x2050, 0x20, 0x550},
      {"past the end", 0x100, 0x100, 0x10f0, 0x20, -1},
      {"between sections", 0x100, 0x100, 0x1100, 4, -1},
      {"in the headers", 0x100, 0x100, 0x200, 4, -1},
      {"nothing", 0x100, 0x100, 0x1000, 0, -1},
      {"zero-filled past the file bytes", 0x200, 0x100, 0x1100, 4, -1},
      {"the last file bytes", 0x200, 0x100, 0x10fc, 4, 0x4fc},
      {"file bytes past the section", 0x80, 0x100, 0x1080, 4, -1},
      {"no virtual size: the file bytes", 0, 0x100, 0x10fc, 4, 0x4fc},
      {"at the top of the address space", 0x100, 0x100, UINT64_MAX, 1, -1},
      {"a length that wraps", 0x100, 0x100, 0x1010, UINT64_MAX, -1},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> image = fixture_image();
    // sections + 8 and + 16 are .text's virtual and raw sizes. The file bytes are the smaller of
    // the two, or the raw size when the virtual size is 0: virtual 0x200 with raw 0x100 maps
    // 0x10fc to 0x4fc but refuses 0x1100, and virtual 0x80 refuses 0x1080 though raw bytes lie
    // there.
    store32(&image, sections + 8, c.text_virtual);
    store32(&image, sections + 16, c.text_raw);
    pe_headers h;
    ASSERT_EQ(pe_parse_headers(image, &h), pe_status::ok);
    uint64_t offset = 0;
    int rc = pe_file_offset_of(image, h, c.address, c.length, &offset);
    if (c.offset < 0) {
      EXPECT_EQ(rc, -1) << c.what;
    } else {
      ASSERT_EQ(rc, 0) << c.what;
      EXPECT_EQ(offset, static_cast<uint64_t>(c.offset)) << c.what;
    }
  }
}

}  // namespace
