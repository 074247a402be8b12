/*
 * Tests the icon parser on the three-image file from the test support code and on damaged copies
 * of it, and checks the group directory built from the parsed images. Each damaged copy changes
 * one field or cuts the file, so that one check in parse_icon_file refuses it, and the case
 * matches a fragment of that check's message.
 */
#include "tools/qirpack/image/icon_file.h"

#include <gtest/gtest.h>

#include "byte_order/byte_order.h"
#include "tools/qirpack/testing/test_support.h"

namespace {

TEST(IconFile, ImagesComeOutByteForByte) {
  std::vector<uint8_t> file = test_icon_file();
  std::vector<icon_image> images;
  std::string err;
  ASSERT_EQ(parse_icon_file(file, &images, &err), 0) << err;
  ASSERT_EQ(images.size(), 3u);
  for (size_t i = 0; i < images.size(); ++i) {
    // The file's own 16-byte entry for image i, after the 6-byte header, gives the expected offset
    // (at 12) and size (at 8).
    const uint8_t* e = &file[6 + 16 * i];
    std::vector<uint8_t> expected(file.begin() + load_le32(e + 12),
                                  file.begin() + load_le32(e + 12) + load_le32(e + 8));
    EXPECT_EQ(images[i].data, expected) << i;
    EXPECT_EQ(images[i].width, e[0]);
  }
  // The file leaves planes and depth 0 for the PNG (third) image; the group needs them.
  EXPECT_EQ(images[2].planes, 1);
  EXPECT_EQ(images[2].bit_count, 32);
  EXPECT_EQ(images[0].bit_count, 32);

  std::vector<uint8_t> group = icon_group_data(images, 40);
  // 6 header bytes plus 14 per image: 48 for three.
  ASSERT_EQ(group.size(), 6u + 14 * 3);
  EXPECT_EQ(load_le16(&group[2]), 1);
  EXPECT_EQ(load_le16(&group[4]), 3);
  EXPECT_EQ(group[6 + 14], 32);  // second image: width
  EXPECT_EQ(load_le32(&group[6 + 14 + 8]), images[1].data.size());
  // One number per image, in order, starting at the first_id passed in.
  EXPECT_EQ(icon_group_members(group), (std::vector<uint16_t>{40, 41, 42}));
}

TEST(IconFile, BrokenFilesAreRefusedWithTheReason) {
  std::vector<uint8_t> good = test_icon_file();
  uint32_t first_offset = load_le32(&good[6 + 12]);
  // A copy of the good file with v stored at byte at, as 16 bits when width is 2 and as 32 bits
  // otherwise.
  auto with = [&](size_t at, uint32_t v, int width) {
    std::vector<uint8_t> b = good;
    if (width == 2)
      store_le16(&b[at], static_cast<uint16_t>(v));
    else
      store_le32(&b[at], v);
    return b;
  };
  std::vector<uint8_t> text = bytes_of("just text, not an icon\n");
  struct bad_case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"empty file", {}, "not an icon file"},
      {"text", text, "not an icon file"},
      {"a cursor file (type 2)", with(2, 2, 2), "not an icon file"},
      {"no images", with(4, 0, 2), "holds no image"},
      {"directory cut short", std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated"},
      {"file cut inside the last image", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
      {"image offset past the end", with(6 + 12, 0x7fffffff, 4), "truncated"},
      {"empty image", with(6 + 8, 0, 4), "image 1 is empty"},
      {"image neither DIB nor PNG", with(first_offset, 12, 4), "neither a bitmap nor a PNG"},
  };
  for (const bad_case& c : cases) {
    std::vector<icon_image> images;
    std::string err;
    EXPECT_EQ(parse_icon_file(c.bytes, &images, &err), -1) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

TEST(IconFile, MalformedGroupHasNoMembers) {
  // Four bytes are shorter than the 6-byte header.
  EXPECT_TRUE(icon_group_members({0, 0, 1, 0}).empty());
  // Nine bytes claim two entries but leave room for none: (9 - 6) / 14 is 0.
  EXPECT_TRUE(icon_group_members({0, 0, 1, 0, 2, 0, 1, 2, 3}).empty());
}

}  // namespace
