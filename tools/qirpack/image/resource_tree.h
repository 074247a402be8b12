// The resource tree of a PE image (the .rsrc section): a three-level directory of
// type, name and language, whose leaves hold the resource bytes. Read from a section's
// raw bytes and written back as a complete new section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A directory entry's key: a 16-bit number, or a UTF-16 name.
struct resource_id {
  bool named = false;
  uint16_t number = 0;
  std::u16string name;
};

struct resource_leaf {
  uint16_t language = 0;
  uint32_t codepage = 0;
  std::vector<uint8_t> data;
};

struct resource_entry {
  resource_id name;
  std::vector<resource_leaf> languages;
};

struct resource_type {
  resource_id type;
  std::vector<resource_entry> entries;
};

struct resource_tree {
  std::vector<resource_type> types;
};

// Resource types qirpack handles.
constexpr uint16_t rt_icon = 3;
constexpr uint16_t rt_group_icon = 14;
constexpr uint16_t rt_version = 16;
constexpr uint16_t rt_manifest = 24;

resource_id resource_number(uint16_t number);
resource_id resource_name(std::u16string_view name);
bool same_resource_id(const resource_id& a, const resource_id& b);
// The order of a directory's entries: names first, compared without regard to ASCII
// case as the loader searches them, then numbers.
bool resource_id_less(const resource_id& a, const resource_id& b);

// Parses the tree held in section (the raw bytes of the section whose first byte is at
// relative virtual address section_rva), rooted at offset root within it. Every data
// entry must point inside the section. 0, or -1 with a message.
int parse_resource_tree(std::span<const uint8_t> section, uint32_t section_rva, uint32_t root, resource_tree* tree,
                        std::string* err);

// Lays the tree out as a section to be loaded at section_rva: directories (entries in
// resource_id_less order), data entries, names, then
// the data, each leaf at an 8-byte boundary. The result is the section's exact bytes
// (its virtual size); the same tree always gives the same bytes.
std::vector<uint8_t> serialize_resource_tree(const resource_tree& tree_as_given, uint32_t section_rva);

// The type node for type, or nullptr.
resource_type* find_resource_type(resource_tree* tree, uint16_t type);
// The type node for type, added empty when missing.
resource_type* ensure_resource_type(resource_tree* tree, uint16_t type);
// Removes the type node for type, if any.
void remove_resource_type(resource_tree* tree, uint16_t type);
