// An .ico file turned into the resources of an icon group: one RT_ICON per image,
// byte for byte as in the file, and the RT_GROUP_ICON directory that lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct icon_image {
  uint8_t width = 0;  // 0 stands for 256
  uint8_t height = 0;
  uint8_t colors = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  std::vector<uint8_t> data;  // a BITMAPINFOHEADER-led DIB or a PNG file
};

// Parses an icon file (reserved 0, type 1, at least one image, every image inside the
// file and starting as a DIB or PNG). 0, or -1 with a message about what is wrong.
int parse_icon_file(const std::vector<uint8_t>& file, std::vector<icon_image>* images, std::string* err);

// The RT_GROUP_ICON data for images whose RT_ICON resources are numbered first_id,
// first_id + 1, ...
std::vector<uint8_t> icon_group_data(const std::vector<icon_image>& images, uint16_t first_id);

// The RT_ICON numbers that an RT_GROUP_ICON data block refers to (none when malformed).
std::vector<uint16_t> icon_group_members(const std::vector<uint8_t>& group);
