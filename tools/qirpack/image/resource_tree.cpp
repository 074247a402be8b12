#include "tools/qirpack/image/resource_tree.h"

#include <algorithm>

#include "byte_order/byte_order.h"

namespace {

constexpr uint32_t high_bit = 0x80000000u;
constexpr size_t directory_size = 16;
constexpr size_t directory_named_count = 12;     // entries with a name, first
constexpr size_t directory_numbered_count = 14;  // entries with a number, after them
constexpr size_t dir_entry_size = 8;
constexpr size_t data_entry_size = 16;

struct tree_reader {
  std::span<const uint8_t> section;
  uint32_t rva;
  std::string* err;
};

// A malformed section: the message, and -1 to return.
int bad_section(std::string* err, const std::string& what) {
  *err = "resource section: " + what;
  return -1;
}

// The entries of the directory at offset: (key word, offset word) pairs.
int read_directory(const tree_reader& r, uint32_t offset, std::vector<std::pair<uint32_t, uint32_t>>* entries) {
  if (offset > r.section.size() || r.section.size() - offset < directory_size)
    return bad_section(r.err, "directory outside the section");
  size_t count = size_t{load_le16(&r.section[offset + directory_named_count])} +
                 load_le16(&r.section[offset + directory_numbered_count]);
  if ((r.section.size() - offset - directory_size) / dir_entry_size < count)
    return bad_section(r.err, "directory entries outside the section");
  entries->clear();
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &r.section[offset + directory_size + i * dir_entry_size];
    entries->emplace_back(load_le32(e), load_le32(e + 4));
  }
  return 0;
}

int read_id(const tree_reader& r, uint32_t key, resource_id* id) {
  if (!(key & high_bit)) {
    if (key > 0xffff) return bad_section(r.err, "entry number above 65535");
    *id = resource_number(static_cast<uint16_t>(key));
    return 0;
  }
  uint32_t at = key & ~high_bit;
  if (at > r.section.size() || r.section.size() - at < 2) return bad_section(r.err, "name outside the section");
  size_t length = load_le16(&r.section[at]);
  if ((r.section.size() - at - 2) / 2 < length) return bad_section(r.err, "name outside the section");
  std::u16string name(length, u'\0');
  for (size_t i = 0; i < length; ++i) name[i] = load_le16(&r.section[at + 2 + 2 * i]);
  *id = resource_name(name);
  return 0;
}

// A subdirectory offset from an entry that must point to one.
int subdirectory(const tree_reader& r, uint32_t word, uint32_t* offset) {
  if (!(word & high_bit)) return bad_section(r.err, "data entry where a directory belongs");
  *offset = word & ~high_bit;
  return 0;
}

int read_leaf(const tree_reader& r, uint32_t word, resource_leaf* leaf) {
  if (word & high_bit) return bad_section(r.err, "more than three directory levels");
  if (word > r.section.size() || r.section.size() - word < data_entry_size)
    return bad_section(r.err, "data entry outside the section");
  const uint8_t* e = &r.section[word];
  uint32_t data_rva = load_le32(e), size = load_le32(e + 4);
  leaf->codepage = load_le32(e + 8);
  if (data_rva < r.rva || data_rva - r.rva > r.section.size() || r.section.size() - (data_rva - r.rva) < size)
    return bad_section(r.err, "resource data outside the section");
  const uint8_t* data = r.section.data() + (data_rva - r.rva);
  leaf->data.assign(data, data + size);
  return 0;
}

size_t align_up(size_t n, size_t a) { return (n + a - 1) / a * a; }

// The tree in the order the loader's binary search of each directory needs.
resource_tree sorted_tree(const resource_tree& unsorted) {
  resource_tree tree = unsorted;
  std::sort(tree.types.begin(), tree.types.end(),
            [](const resource_type& a, const resource_type& b) { return resource_id_less(a.type, b.type); });
  for (resource_type& type : tree.types) {
    std::sort(type.entries.begin(), type.entries.end(),
              [](const resource_entry& a, const resource_entry& b) { return resource_id_less(a.name, b.name); });
    for (resource_entry& entry : type.entries)
      std::sort(entry.languages.begin(), entry.languages.end(),
                [](const resource_leaf& a, const resource_leaf& b) { return a.language < b.language; });
  }
  return tree;
}

// Where each part of a tree goes in its section, in the order they are laid out: the
// root directory, a directory per type, one per entry, a data entry per leaf, the
// names, then the leaves' data, each at an 8-byte boundary.
struct tree_layout {
  std::vector<size_t> type_dirs;    // per type
  std::vector<size_t> entry_dirs;   // per entry, the types' in turn
  size_t data_entries = 0;          // the first data entry; one per leaf, in turn
  std::vector<size_t> type_names;   // per type; used when it is named
  std::vector<size_t> entry_names;  // per entry; used when it is named
  std::vector<size_t> leaf_data;    // per leaf
  size_t size = 0;                  // the whole, to an 8-byte boundary
};

tree_layout lay_out(const resource_tree& tree) {
  tree_layout l;
  size_t at = directory_size + dir_entry_size * tree.types.size();
  for (const resource_type& type : tree.types) {
    l.type_dirs.push_back(at);
    at += directory_size + dir_entry_size * type.entries.size();
  }
  size_t leaves = 0;
  for (const resource_type& type : tree.types)
    for (const resource_entry& entry : type.entries) {
      l.entry_dirs.push_back(at);
      at += directory_size + dir_entry_size * entry.languages.size();
      leaves += entry.languages.size();
    }
  l.data_entries = at;
  at += data_entry_size * leaves;
  for (const resource_type& type : tree.types) {
    l.type_names.push_back(at);
    if (type.type.named) at += 2 + 2 * type.type.name.size();
  }
  for (const resource_type& type : tree.types)
    for (const resource_entry& entry : type.entries) {
      l.entry_names.push_back(at);
      if (entry.name.named) at += 2 + 2 * entry.name.name.size();
    }
  for (const resource_type& type : tree.types)
    for (const resource_entry& entry : type.entries)
      for (const resource_leaf& leaf : entry.languages) {
        at = align_up(at, 8);
        l.leaf_data.push_back(at);
        at += leaf.data.size();
      }
  l.size = align_up(at, 8);
  return l;
}

// Writes a laid-out tree into a section's zeroed bytes.
struct tree_writer {
  std::vector<uint8_t>& out;
  const tree_layout& at;
  uint32_t rva;
  size_t entry_index = 0;  // of the next entry, counted over all types
  size_t leaf_index = 0;   // of the next leaf, counted over all entries
};

// A directory's header: its counts of named and numbered entries (names sort first).
template <typename T, typename Key>
void write_directory(tree_writer* w, size_t dir, const std::vector<T>& items, Key key) {
  size_t named = 0;
  for (const T& item : items) named += key(item).named ? 1 : 0;
  store_le16(&w->out[dir + directory_named_count], static_cast<uint16_t>(named));
  store_le16(&w->out[dir + directory_numbered_count], static_cast<uint16_t>(items.size() - named));
}

// A directory entry's key: a number, or the offset of its name, written there.
void write_key(tree_writer* w, size_t entry_at, const resource_id& id, size_t name_at) {
  if (!id.named) {
    store_le32(&w->out[entry_at], id.number);
    return;
  }
  store_le32(&w->out[entry_at], high_bit | static_cast<uint32_t>(name_at));
  store_le16(&w->out[name_at], static_cast<uint16_t>(id.name.size()));
  for (size_t i = 0; i < id.name.size(); ++i) store_le16(&w->out[name_at + 2 + 2 * i], id.name[i]);
}

// The language entry at lang_entry, the data entry it points to and the leaf's bytes.
void write_leaf(tree_writer* w, size_t lang_entry, const resource_leaf& leaf) {
  size_t data_entry = w->at.data_entries + data_entry_size * w->leaf_index;
  size_t data_at = w->at.leaf_data[w->leaf_index++];
  store_le32(&w->out[lang_entry], leaf.language);
  store_le32(&w->out[lang_entry + 4], static_cast<uint32_t>(data_entry));
  store_le32(&w->out[data_entry], w->rva + static_cast<uint32_t>(data_at));
  store_le32(&w->out[data_entry + 4], static_cast<uint32_t>(leaf.data.size()));
  store_le32(&w->out[data_entry + 8], leaf.codepage);
  std::copy(leaf.data.begin(), leaf.data.end(), w->out.begin() + static_cast<ptrdiff_t>(data_at));
}

// The entry at type_entry in its type's directory, and the language directory below it.
void write_entry(tree_writer* w, size_t type_entry, const resource_entry& entry) {
  size_t index = w->entry_index++;
  size_t dir = w->at.entry_dirs[index];
  write_key(w, type_entry, entry.name, w->at.entry_names[index]);
  store_le32(&w->out[type_entry + 4], high_bit | static_cast<uint32_t>(dir));
  store_le16(&w->out[dir + directory_numbered_count], static_cast<uint16_t>(entry.languages.size()));
  for (size_t g = 0; g < entry.languages.size(); ++g)
    write_leaf(w, dir + directory_size + dir_entry_size * g, entry.languages[g]);
}

// Type t's entry in the root directory, and the directory of its entries.
void write_type(tree_writer* w, size_t t, const resource_type& type) {
  size_t root_entry = directory_size + dir_entry_size * t;
  size_t dir = w->at.type_dirs[t];
  write_key(w, root_entry, type.type, w->at.type_names[t]);
  store_le32(&w->out[root_entry + 4], high_bit | static_cast<uint32_t>(dir));
  write_directory(w, dir, type.entries, [](const resource_entry& e) { return e.name; });
  for (size_t e = 0; e < type.entries.size(); ++e)
    write_entry(w, dir + directory_size + dir_entry_size * e, type.entries[e]);
}

}  // namespace

resource_id resource_number(uint16_t number) {
  resource_id id;
  id.number = number;
  return id;
}

resource_id resource_name(std::u16string_view name) {
  resource_id id;
  id.named = true;
  id.name = name;
  return id;
}

bool resource_id_less(const resource_id& a, const resource_id& b) {
  if (a.named != b.named) return a.named;
  if (!a.named) return a.number < b.number;
  // The loader's binary search compares names without regard to ASCII case.
  auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i)
    if (upper(a.name[i]) != upper(b.name[i])) return upper(a.name[i]) < upper(b.name[i]);
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

bool same_resource_id(const resource_id& a, const resource_id& b) {
  return a.named == b.named && (a.named ? a.name == b.name : a.number == b.number);
}

int parse_resource_tree(std::span<const uint8_t> section, uint32_t section_rva, uint32_t root, resource_tree* tree,
                        std::string* err) {
  tree_reader r{section, section_rva, err};
  *tree = resource_tree();
  std::vector<std::pair<uint32_t, uint32_t>> types, names, languages;
  if (read_directory(r, root, &types) != 0) return -1;
  for (auto [type_key, type_word] : types) {
    resource_type type;
    uint32_t names_at = 0;
    if (read_id(r, type_key, &type.type) != 0 || subdirectory(r, type_word, &names_at) != 0 ||
        read_directory(r, names_at, &names) != 0)
      return -1;
    for (auto [name_key, name_word] : names) {
      resource_entry entry;
      uint32_t languages_at = 0;
      if (read_id(r, name_key, &entry.name) != 0 || subdirectory(r, name_word, &languages_at) != 0 ||
          read_directory(r, languages_at, &languages) != 0)
        return -1;
      for (auto [language_key, leaf_word] : languages) {
        resource_leaf leaf;
        if (language_key & high_bit) return bad_section(err, "named language entry");
        if (language_key > 0xffff) return bad_section(err, "language number above 65535");
        leaf.language = static_cast<uint16_t>(language_key);
        if (read_leaf(r, leaf_word, &leaf) != 0) return -1;
        entry.languages.push_back(std::move(leaf));
      }
      type.entries.push_back(std::move(entry));
    }
    tree->types.push_back(std::move(type));
  }
  return 0;
}

std::vector<uint8_t> serialize_resource_tree(const resource_tree& tree_as_given, uint32_t section_rva) {
  resource_tree tree = sorted_tree(tree_as_given);
  tree_layout layout = lay_out(tree);
  std::vector<uint8_t> out(layout.size, 0);
  tree_writer w{out, layout, section_rva};
  write_directory(&w, 0, tree.types, [](const resource_type& t) { return t.type; });
  for (size_t t = 0; t < tree.types.size(); ++t) write_type(&w, t, tree.types[t]);
  return out;
}

resource_type* find_resource_type(resource_tree* tree, uint16_t type) {
  for (resource_type& t : tree->types)
    if (!t.type.named && t.type.number == type) return &t;
  return nullptr;
}

resource_type* ensure_resource_type(resource_tree* tree, uint16_t type) {
  if (resource_type* found = find_resource_type(tree, type)) return found;
  tree->types.push_back(resource_type{resource_number(type), {}});
  return &tree->types.back();
}

void remove_resource_type(resource_tree* tree, uint16_t type) {
  std::erase_if(tree->types, [type](const resource_type& t) { return !t.type.named && t.type.number == type; });
}
