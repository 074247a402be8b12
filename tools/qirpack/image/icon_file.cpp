/*
 * Reads the directory of an .ico file into icon_image records that keep each image's bytes whole,
 * builds the RT_GROUP_ICON directory for such records, and reads the resource numbers back out of
 * a group directory. parse_icon_file checks each entry's bounds and image kind before copying it.
 * icon_group_data turns the 16-byte file entries into 14-byte group entries whose last field is a
 * resource number, the field icon_group_members reads back.
 */
#include "tools/qirpack/image/icon_file.h"

#include <cstring>

#include "byte_order/byte_order.h"

namespace {

constexpr size_t header_size = 6;
constexpr size_t file_entry_size = 16;   // ICONDIRENTRY
constexpr size_t group_entry_size = 14;  // the same, with a 16-bit resource number for the offset
constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A malformed icon file: the message, and -1 to return.
int bad_icon(std::string* err, const std::string& what) {
  *err = "icon: " + what;
  return -1;
}

}  // namespace

int parse_icon_file(const std::vector<uint8_t>& file, std::vector<icon_image>* images, std::string* err) {
  images->clear();
  if (file.size() < header_size || load_le16(&file[0]) != 0 || load_le16(&file[2]) != 1)
    return bad_icon(err, "not an icon file (no icon header)");
  size_t count = load_le16(&file[4]);
  if (count == 0) return bad_icon(err, "the file holds no image");
  // The division cannot overflow, unlike a multiplication: 38 bytes after the header hold 38 / 16
  // = 2 entries, so a count of 3 is refused.
  if ((file.size() - header_size) / file_entry_size < count)
    return bad_icon(err, "truncated: the image directory ends past the end of the file");
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &file[header_size + i * file_entry_size];
    icon_image image;
    image.width = e[0];
    image.height = e[1];
    image.colors = e[2];
    image.planes = load_le16(e + 4);
    image.bit_count = load_le16(e + 6);
    uint32_t size = load_le32(e + 8), offset = load_le32(e + 12);
    std::string which = "image " + std::to_string(i + 1);
    if (size == 0) return bad_icon(err, which + " is empty");
    // Two comparisons instead of offset + size, so the 32-bit sum cannot wrap; offset is tested
    // first so the subtraction cannot go below zero.
    if (offset > file.size() || file.size() - offset < size)
      return bad_icon(err, "truncated: " + which + " ends past the end of the file");
    const uint8_t* data = file.data() + offset;
    bool png = size >= sizeof png_signature && std::memcmp(data, png_signature, 8) == 0;
    // A DIB begins with the size of its header, 40 for a BITMAPINFOHEADER, so a leading 40 is
    // taken as a bitmap.
    bool dib = size >= 40 && load_le32(data) == 40;
    if (!png && !dib) return bad_icon(err, which + " is neither a bitmap nor a PNG image");
    // Some writers leave planes and depth 0 in the file; the group directory wants them.
    if (image.bit_count == 0) image.bit_count = png ? 32 : load_le16(data + 14);
    if (image.planes == 0) image.planes = 1;
    image.data.assign(data, data + size);
    images->push_back(std::move(image));
  }
  return 0;
}

std::vector<uint8_t> icon_group_data(const std::vector<icon_image>& images, uint16_t first_id) {
  std::vector<uint8_t> out(header_size + group_entry_size * images.size(), 0);
  store_le16(&out[2], 1);
  store_le16(&out[4], static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    uint8_t* e = &out[header_size + i * group_entry_size];
    const icon_image& image = images[i];
    e[0] = image.width;
    e[1] = image.height;
    e[2] = image.colors;
    store_le16(e + 4, image.planes);
    store_le16(e + 6, image.bit_count);
    store_le32(e + 8, static_cast<uint32_t>(image.data.size()));
    // Consecutive numbers from first_id: with 40 and three images, 40, 41 and 42. The cast keeps
    // only 16 bits, so the caller has to keep first_id + count - 1 at or below 65535.
    store_le16(e + 12, static_cast<uint16_t>(first_id + i));
  }
  return out;
}

std::vector<uint16_t> icon_group_members(const std::vector<uint8_t>& group) {
  std::vector<uint16_t> ids;
  if (group.size() < header_size) return ids;
  size_t count = load_le16(&group[4]);
  if ((group.size() - header_size) / group_entry_size < count) return ids;
  for (size_t i = 0; i < count; ++i) ids.push_back(load_le16(&group[header_size + i * group_entry_size + 12]));
  return ids;
}
