/*
 * Reads a launcher's resource tree, lets apply_identity change it, and writes the image back only
 * when the tree's serialized bytes differ or windowed is set. read_image_resources finds the
 * section holding the resource directory and parses its bytes. For a rewrite,
 * find_resource_section requires the directory to begin a section, so that section's data can be
 * replaced whole; a launcher with no resource directory gets a new .rsrc section at the next free
 * section address. Signed images and unreadable headers are refused before any byte changes. The
 * resource data directory entry is then pointed at the new tree.
 */
#include "tools/qirpack/image/rewrite_image.h"

#include <span>

#include "pe/pe_headers.h"
#include "pe/pe_writer.h"
#include "tools/qirpack/image/resource_tree.h"

// Takes the first section whose extent (the larger of virtual and raw size) covers the directory's
// address. Its file bytes are clipped to the file's end, then to virtual_size when that is
// non-zero. Example: raw_size 0x400, virtual_size 0x2a8, 0x300 bytes left in the file: size
// becomes min(0x400, 0x300) = 0x300, then 0x2a8.
int read_image_resources(const std::vector<uint8_t>& image, const pe_headers& h, resource_tree* tree,
                         std::string* err) {
  *tree = resource_tree();
  pe_directory dir;
  // A directory that cannot be read, or one at address 0, counts as no resources: the tree stays
  // empty and the result is success.
  if (pe_data_directory(image, h, pe_dir_resource, &dir) != 0 || dir.address == 0) return 0;
  for (unsigned i = 0; i < h.section_count; ++i) {
    pe_section s;
    if (pe_section_at(image, h, i, &s) != 0) break;
    uint32_t extent = s.virtual_size > s.raw_size ? s.virtual_size : s.raw_size;
    if (dir.address < s.virtual_address || dir.address - s.virtual_address >= extent) continue;
    // A section whose raw data starts past the end of the file stops the search, which then ends
    // in the error below.
    if (s.raw_offset > image.size()) break;
    uint64_t available = image.size() - s.raw_offset;
    uint64_t size = s.raw_size < available ? s.raw_size : available;
    if (s.virtual_size && s.virtual_size < size) size = s.virtual_size;
    std::span<const uint8_t> bytes(image.data() + s.raw_offset, size);
    // The directory's offset inside the section need not be 0 for reading; rewrite_launcher_image
    // requires 0 before it rewrites.
    return parse_resource_tree(bytes, s.virtual_address, dir.address - s.virtual_address, tree, err);
  }
  *err = "resource section: the resource directory lies in no section";
  return -1;
}

namespace {

// Where the resource directory lies.
enum class resource_place {
  none,            // the image has no resources
  section,         // it begins the section *index
  inside_section,  // elsewhere: inside a section, or in none
};

// Only an exact match of a section's virtual address gives section. A directory that lies inside a
// section, or in none, gives inside_section.
resource_place find_resource_section(const std::vector<uint8_t>& image, const pe_headers& h, unsigned* index) {
  pe_directory dir;
  if (pe_data_directory(image, h, pe_dir_resource, &dir) != 0 || dir.address == 0) return resource_place::none;
  for (unsigned i = 0; i < h.section_count; ++i) {
    pe_section s;
    if (pe_section_at(image, h, i, &s) != 0) break;
    if (s.virtual_address == dir.address) {
      *index = i;
      return resource_place::section;
    }
  }
  return resource_place::inside_section;
}

}  // namespace

int rewrite_launcher_image(std::vector<uint8_t>* image, const identity_options& options, const identity_inputs& inputs,
                           const std::string& output_path, std::vector<std::string>* notes, std::string* err) {
  pe_headers h;
  if (pe_parse_headers(*image, &h) != pe_status::ok) {
    *err = "its PE headers cannot be read";
    return -1;
  }
  pe_directory certificates;
  // A result of 0 means a certificate table was found. The check runs before anything is written,
  // so a refused image keeps its bytes.
  if (pe_certificate_table(*image, h, image->size(), &certificates) == 0) {
    *err = "it is signed, and its resources cannot change without breaking the signature; "
           "pack the unsigned launcher and sign the output";
    return -1;
  }
  resource_tree tree;
  if (read_image_resources(*image, h, &tree, err) != 0) return -1;
  // Laid out at one address for the comparison: only a change needs the image's layout.
  std::vector<uint8_t> before = serialize_resource_tree(tree, 0);
  if (apply_identity(&tree, options, inputs, output_path, notes, err) != 0) return -1;
  // Comparing bytes rather than tracking edits means options that reproduce what the launcher
  // already has leave the image untouched.
  bool resources_changed = serialize_resource_tree(tree, 0) != before;
  if (!resources_changed && !options.windowed) return 0;

  pe_layout layout;
  uint32_t address = 0;
  // address receives the next free section address; it is used as is only when a new section is
  // appended.
  if (pe_read_layout(*image, h, &layout) != 0 || pe_next_section_address(*image, h, &address) != 0) {
    *err = "its optional header or section table cannot be read";
    return -1;
  }
  if (resources_changed) {
    // One resource section in the output: the launcher's own, rewritten, or a new one
    // for a launcher that has none.
    unsigned index = 0;
    resource_place place = find_resource_section(*image, h, &index);
    if (place == resource_place::inside_section) {
      *err = "resource section: the resource directory does not begin its section";
      return -1;
    }
    std::vector<uint8_t> after;
    if (place == resource_place::section) {
      pe_section s;
      pe_section_at(*image, h, index, &s);
      // The tree is serialized for the address it will occupy because that base is part of its
      // bytes; the comparison above used 0.
      address = s.virtual_address;
      after = serialize_resource_tree(tree, address);
      if (pe_replace_section_data(image, &h, index, after, err) != 0) return -1;
    } else {
      after = serialize_resource_tree(tree, address);
      if (pe_append_section(image, &h, ".rsrc", after, pe_section_read_only_data, err) != 0) return -1;
    }
    // The directory size is the unpadded tree size, not the section's raw size.
    if (pe_set_data_directory(*image, h, pe_dir_resource, address, static_cast<uint32_t>(after.size())) != 0) {
      *err = "it has no resource directory entry";
      return -1;
    }
  }
  // This also runs when no resource changed; h reflects any section rewrite done above.
  if (options.windowed) pe_set_subsystem(*image, h, pe_subsystem_windows);
  return 0;
}
