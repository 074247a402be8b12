/*
 * Puts the user's icon, version strings and manifest into the resource tree of the launcher copy.
 * load_identity_inputs reads and checks the named files, so that apply_identity only edits the
 * tree. It replaces the first icon group and the images only that group used, writes a version
 * record when one is wanted, then swaps in the manifest, keeping the code page the launcher's
 * manifest asks for. A replaced entry keeps the language of the entry it replaces, or US English
 * when there was none.
 */
#include "tools/qirpack/image/identity.h"

#include <algorithm>
#include <set>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/image/manifest.h"

namespace {

constexpr uint16_t default_language = 0x0409;  // US English, as the launcher's resources are

// Cuts at the last '/' or '\\': "out\\app.exe" and "out/app.exe" both give "app.exe", and a path
// with neither comes back whole.
std::string base_of(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

resource_entry* find_entry(resource_type* type, const resource_id& id) {
  if (!type) return nullptr;
  for (resource_entry& e : type->entries)
    if (same_resource_id(e.name, id)) return &e;
  return nullptr;
}

// The language of an entry's first leaf, or the default.
uint16_t language_of(const resource_entry* entry) {
  return entry && !entry->languages.empty() ? entry->languages.front().language : default_language;
}

void put_entry(resource_tree* tree, uint16_t type, const resource_id& id, uint16_t language,
               std::vector<uint8_t> data) {
  resource_type* t = ensure_resource_type(tree, type);
  // Every entry with this id goes first, in all its languages, so the new entry stands alone with
  // a single leaf.
  std::erase_if(t->entries, [&](const resource_entry& e) { return same_resource_id(e.name, id); });
  resource_leaf leaf;
  leaf.language = language;
  leaf.data = std::move(data);
  t->entries.push_back(resource_entry{id, {std::move(leaf)}});
}

int replace_icon_group(resource_tree* tree, const std::vector<icon_image>& images, std::string* err) {
  resource_id group_id = resource_number(1);
  uint16_t language = default_language;
  std::set<uint16_t> dropped, kept;
  if (resource_type* groups = find_resource_type(tree, rt_group_icon); groups && !groups->entries.empty()) {
    // The group Explorer shows is the first in directory order.
    auto first = std::min_element(groups->entries.begin(), groups->entries.end(),
                                  [](const resource_entry& a, const resource_entry& b) {
                                    return resource_id_less(a.name, b.name);
                                  });
    group_id = first->name;
    language = language_of(&*first);
    // Images named by the replaced group may be dropped, but an image that any other group also
    // names, in any language, is kept.
    for (const resource_entry& e : groups->entries)
      for (const resource_leaf& leaf : e.languages)
        for (uint16_t id : icon_group_members(leaf.data))
          (same_resource_id(e.name, group_id) ? dropped : kept).insert(id);
    groups->entries.erase(first);
  }
  // New images are numbered past the highest number left among the unnamed RT_ICON entries, so no
  // remaining image's number is reused: with 1 to 4 left, they start at 5.
  uint32_t next = 1;
  if (resource_type* icons = find_resource_type(tree, rt_icon)) {
    std::erase_if(icons->entries, [&](const resource_entry& e) {
      // Named entries stay. A numbered image goes only when the replaced group used it and no
      // other group does.
      return !e.name.named && dropped.count(e.name.number) && !kept.count(e.name.number);
    });
    for (const resource_entry& e : icons->entries)
      if (!e.name.named && e.name.number >= next) next = uint32_t{e.name.number} + 1;
  }
  // The last new number is next + count - 1: next 65530 with 7 images would need 65536, past 16
  // bits.
  if (next + images.size() - 1 > 0xffff) {
    *err = "icon: no free resource numbers left for its images";
    return -1;
  }
  for (size_t i = 0; i < images.size(); ++i)
    put_entry(tree, rt_icon, resource_number(static_cast<uint16_t>(next + i)), language, images[i].data);
  put_entry(tree, rt_group_icon, group_id, language, icon_group_data(images, static_cast<uint16_t>(next)));
  return 0;
}

// The user's manifest in place of the launcher's; without one the launcher's stays.
void replace_manifest(resource_tree* tree, const identity_inputs& inputs, std::vector<std::string>* notes) {
  if (inputs.manifest.empty()) return;
  resource_entry* own = find_entry(find_resource_type(tree, rt_manifest), resource_number(1));
  std::string launcher_text;
  if (own && !own->languages.empty())
    launcher_text.assign(own->languages.front().data.begin(), own->languages.front().data.end());
  std::string text = inputs.manifest;
  // Settings the launcher's own manifest asks for, which it needs to run as built.
  std::string code_page = manifest_code_page(launcher_text);
  if (!code_page.empty()) {
    std::string note;
    require_code_page(&text, code_page, &note);
    if (!note.empty()) notes->push_back(note);
  }
  put_entry(tree, rt_manifest, resource_number(1), language_of(own), std::vector<uint8_t>(text.begin(), text.end()));
}

// Reads a file named by an option; links and devices are refused as inputs are.
int read_option_file(const std::string& what, const std::string& path, std::vector<uint8_t>* bytes, std::string* err) {
  path_kind kind = kind_of_path(path_from_utf8(path));
  // A missing file passes this test, so read_whole_file reports it with its own message.
  if (kind != path_regular && kind != path_missing) {
    *err = what + " " + path + " is not a regular file";
    return -1;
  }
  return read_whole_file(path_from_utf8(path), bytes, err);
}

}  // namespace

bool wants_version_record(const identity_options& options) {
  return options.file_version_given || options.product_version_given || !options.strings.empty();
}

int parse_version_string(const std::string& arg, std::pair<std::string, std::string>* out, std::string* err) {
  size_t eq = arg.find('=');
  // An empty name such as "=1.0" is refused. An empty value, as in "Comments=", is accepted.
  if (eq == std::string::npos || eq == 0) {
    *err = "--version-string \"" + arg + "\" is not NAME=VALUE";
    return -1;
  }
  std::u16string check;
  if (!utf8_to_utf16(arg, &check)) {
    *err = "--version-string \"" + arg + "\" is not UTF-8 text";
    return -1;
  }
  for (char c : arg)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      *err = "--version-string \"" + arg + "\" holds a control character";
      return -1;
    }
  *out = {arg.substr(0, eq), arg.substr(eq + 1)};
  return 0;
}

int load_identity_inputs(const identity_options& options, identity_inputs* inputs, std::string* err) {
  *inputs = identity_inputs();
  std::vector<uint8_t> bytes;
  if (!options.icon_path.empty()) {
    if (read_option_file("icon", options.icon_path, &bytes, err) != 0) return -1;
    if (parse_icon_file(bytes, &inputs->icon, err) != 0) {
      *err = options.icon_path + ": " + *err;
      return -1;
    }
  }
  if (!options.manifest_path.empty()) {
    if (read_option_file("manifest", options.manifest_path, &bytes, err) != 0) return -1;
    inputs->manifest.assign(bytes.begin(), bytes.end());
    if (check_manifest(inputs->manifest, err) != 0) {
      *err = options.manifest_path + ": " + *err;
      return -1;
    }
  }
  return 0;
}

version_record make_version_record(const identity_options& options, const std::string& output_path) {
  version_record r;
  // A version given alone fills both fields: --file-version 1.2 without --product-version makes
  // the product version 1.2 too.
  r.file_version = options.file_version_given ? options.file_version : options.product_version;
  r.product_version = options.product_version_given ? options.product_version : options.file_version;
  std::string base = base_of(output_path);
  std::string stem = base;
  // Only a final ".exe" or ".EXE" is cut, and not when it is the whole name: "app.exe" gives
  // "app", while ".exe" stays ".exe".
  if (stem.size() > 4 && (stem.ends_with(".exe") || stem.ends_with(".EXE"))) stem.resize(stem.size() - 4);
  const std::pair<const char*, std::string> standard[] = {
      {"CompanyName", ""},
      {"FileDescription", ""},
      {"FileVersion", version_text(r.file_version)},
      {"InternalName", stem},
      {"LegalCopyright", ""},
      {"OriginalFilename", base},
      {"ProductName", ""},
      {"ProductVersion", version_text(r.product_version)},
  };
  for (const auto& [name, value] : standard) set_version_string(&r, name, value);
  // The user's strings come second, so a name from the standard list takes the user's value.
  for (const auto& [name, value] : options.strings) set_version_string(&r, name, value);
  return r;
}

int apply_identity(resource_tree* tree, const identity_options& options, const identity_inputs& inputs,
                   const std::string& output_path, std::vector<std::string>* notes, std::string* err) {
  // The icon is handled first; when it fails, the version record and the manifest stay as they
  // were.
  if (!inputs.icon.empty() && replace_icon_group(tree, inputs.icon, err) != 0) return -1;
  if (wants_version_record(options)) {
    resource_entry* old = find_entry(find_resource_type(tree, rt_version), resource_number(1));
    uint16_t language = language_of(old);
    std::vector<uint8_t> data = encode_version_record(make_version_record(options, output_path));
    if (data.empty()) {
      *err = "the version strings are too long for a version record (64 KiB)";
      return -1;
    }
    put_entry(tree, rt_version, resource_number(1), language, std::move(data));
  }
  replace_manifest(tree, inputs, notes);
  return 0;
}
