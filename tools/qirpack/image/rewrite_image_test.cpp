/*
 * Exercises rewrite_launcher_image and read_image_resources on synthetic launchers from
 * test_support. read_image parses an output back into headers, last section, resource tree and
 * subsystem; entry_of and icon_numbers look things up in that tree. The tests check that nothing
 * changes when nothing is asked, and that a grown resource section keeps its place while later
 * sections, the relocation directory and a trailing symbol table move behind it. They also check
 * that a tree that fits is rewritten in place over zeroed padding, and that signed, crowded,
 * malformed or unreadable launchers are refused with a message.
 */
#include "tools/qirpack/image/rewrite_image.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "byte_order/byte_order.h"
#include "pe/pe_checksum.h"
#include "pe/pe_headers.h"
#include "pe/pe_writer.h"
#include "tools/qirpack/image/manifest.h"
#include "tools/qirpack/testing/test_support.h"

namespace {

// Filled by read_image; tree stays empty when the image has no resource directory.
struct read_back {
  pe_headers h;
  pe_section last;
  resource_tree tree;
  uint16_t subsystem = 0;
};

// Checks that the resource directory begins the last section, then parses only virtual_size bytes
// there, so the padding up to raw_size is never read. It uses EXPECT rather than ASSERT so that
// whatever was read is still returned after a failure.
read_back read_image(const std::vector<uint8_t>& image) {
  read_back r;
  EXPECT_EQ(pe_parse_headers(image, &r.h), pe_status::ok);
  EXPECT_EQ(pe_section_at(image, r.h, r.h.section_count - 1, &r.last), 0);
  pe_directory dir;
  EXPECT_EQ(pe_data_directory(image, r.h, pe_dir_resource, &dir), 0);
  pe_layout layout;
  EXPECT_EQ(pe_read_layout(image, r.h, &layout), 0);
  r.subsystem = layout.subsystem;
  if (dir.address == 0) return r;
  EXPECT_EQ(dir.address, r.last.virtual_address);
  std::span<const uint8_t> section(image.data() + r.last.raw_offset, r.last.virtual_size);
  std::string err;
  EXPECT_EQ(parse_resource_tree(section, r.last.virtual_address, 0, &r.tree, &err), 0) << err;
  return r;
}

// Returns the first entry of the given type whose name matches id under same_resource_id. Returns
// null when the type or the name is absent. The pointer points into t and stays valid only while t
// is unchanged.
const resource_entry* entry_of(resource_tree& t, uint16_t type, const resource_id& id) {
  resource_type* found = find_resource_type(&t, type);
  if (!found) return nullptr;
  for (const resource_entry& e : found->entries)
    if (same_resource_id(e.name, id)) return &e;
  return nullptr;
}

// Numbers in tree order, so comparing against an expected vector also checks the ordering.
std::vector<uint16_t> icon_numbers(resource_tree& t) {
  std::vector<uint16_t> ids;
  if (resource_type* icons = find_resource_type(&t, rt_icon))
    for (const resource_entry& e : icons->entries) ids.push_back(e.name.number);
  return ids;
}

// Default options and inputs change no resource and leave windowed off, so the function returns
// before reading the layout. The image must equal a fresh fake_launcher byte for byte.
TEST(RewriteImage, NothingAskedLeavesALauncherWithoutResourcesAlone) {
  std::vector<uint8_t> image = fake_launcher();
  std::vector<std::string> notes;
  std::string err;
  ASSERT_EQ(rewrite_launcher_image(&image, identity_options(), identity_inputs(), "app.exe", &notes, &err), 0) << err;
  EXPECT_EQ(image, fake_launcher());
}

TEST(RewriteImage, IdentityRewritesTheOneResourceSection) {
  const std::vector<uint8_t> original = launcher_with_resources(launcher_manifest());
  identity_options options;
  options.file_version_given = true;
  std::string err;
  ASSERT_EQ(parse_version_number("2.5.0.1", &options.file_version, &err), 0);
  options.strings = {{"CompanyName", "Example"}};
  identity_inputs inputs;
  ASSERT_EQ(parse_icon_file(test_icon_file(), &inputs.icon, &err), 0) << err;

  std::vector<uint8_t> image = original;
  std::vector<std::string> notes;
  ASSERT_EQ(rewrite_launcher_image(&image, options, inputs, "dist/hello.exe", &notes, &err), 0) << err;
  EXPECT_TRUE(notes.empty());

  read_back before = read_image(original), after = read_image(image);
  // The same sections: the resource section grown where it was, no second copy.
  EXPECT_EQ(after.h.section_count, before.h.section_count);
  EXPECT_STREQ(after.last.name, ".rsrc");
  EXPECT_EQ(after.last.raw_offset, before.last.raw_offset);
  EXPECT_EQ(after.last.virtual_address, before.last.virtual_address);
  // The grown section still ends the file.
  EXPECT_EQ(after.last.raw_offset + after.last.raw_size, image.size());
  EXPECT_GT(after.last.raw_size, before.last.raw_size);  // the icons did not fit
  // The raw size stays a multiple of the 0x200 file alignment.
  EXPECT_EQ(after.last.raw_size % 0x200, 0u);
  pe_layout layout, layout_before;
  ASSERT_EQ(pe_read_layout(image, after.h, &layout), 0);
  ASSERT_EQ(pe_read_layout(original, before.h, &layout_before), 0);
  // SizeOfImage is the end of the last section rounded up to 0x1000. Example: address 0x2000 with
  // virtual size 0x1234 ends at 0x3234, which rounds up to 0x4000.
  EXPECT_EQ(layout.size_of_image, (after.last.virtual_address + after.last.virtual_size + 0xfff) & ~0xfffu);
  // Initialized data grows by exactly the raw bytes the section gained.
  EXPECT_EQ(layout.size_of_initialized_data,
            layout_before.size_of_initialized_data + after.last.raw_size - before.last.raw_size);
  // windowed is not set, so the console subsystem stays.
  EXPECT_EQ(after.subsystem, pe_subsystem_console);
  // Every byte in front of the resource section, the clean slot's among them, is where
  // it was; the headers differ only in the resource fields.
  EXPECT_TRUE(std::equal(original.begin() + fake_headers_size, original.begin() + before.last.raw_offset,
                         image.begin() + fake_headers_size));

  // WINEXE now lists the three new images; group 7 and its icon 3 stay, icons 1 and 2
  // go; the data resource stays.
  EXPECT_EQ(icon_numbers(after.tree), (std::vector<uint16_t>{3, 4, 5, 6}));
  // The new images take numbers 4 to 6, above the kept icon 3.
  const resource_entry* group = entry_of(after.tree, rt_group_icon, resource_name(u"WINEXE"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(icon_group_members(group->languages[0].data), (std::vector<uint16_t>{4, 5, 6}));
  const resource_entry* icon5 = entry_of(after.tree, rt_icon, resource_number(5));
  ASSERT_NE(icon5, nullptr);
  // Icon 5 holds the second image of the icon file, so the images keep their file order.
  EXPECT_EQ(icon5->languages[0].data, inputs.icon[1].data);
  const resource_entry* group7 = entry_of(after.tree, rt_group_icon, resource_number(7));
  ASSERT_NE(group7, nullptr);
  EXPECT_EQ(icon_group_members(group7->languages[0].data), (std::vector<uint16_t>{3}));
  const resource_entry* data = entry_of(after.tree, 10, resource_number(1));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->languages[0].data, bytes_of("data"));

  const resource_entry* version = entry_of(after.tree, rt_version, resource_number(1));
  ASSERT_NE(version, nullptr);
  // The record is rebuilt from the options and the output path; the path feeds the default names.
  EXPECT_EQ(version->languages[0].data, encode_version_record(make_version_record(options, "dist/hello.exe")));
  const resource_entry* manifest = entry_of(after.tree, rt_manifest, resource_number(1));
  ASSERT_NE(manifest, nullptr);
  // No --manifest: the launcher's own, unchanged.
  EXPECT_EQ(manifest->languages[0].data, bytes_of(launcher_manifest()));

  // The same inputs give the same bytes.
  std::vector<uint8_t> again = original;
  ASSERT_EQ(rewrite_launcher_image(&again, options, inputs, "dist/hello.exe", &notes, &err), 0);
  EXPECT_EQ(again, image);
}

// The launcher with resources and, behind its resource section, a discardable
// ".reloc" section that the base relocation directory names, and a symbol table after
// every section, as MinGW leaves them.
struct relocated_launcher {
  std::vector<uint8_t> image;
  std::vector<uint8_t> relocations;  // the .reloc section's bytes
  uint32_t symbols;                  // file offset of the symbol table
};

// Appends a 0x30-byte .reloc section with the given characteristics and points data directory 5 at
// it. It then appends 0x40 bytes as a symbol table and stores their file offset in the header
// field at pe_offset + 12.
relocated_launcher with_relocations(uint32_t characteristics, uint32_t file_alignment = 0x200) {
  relocated_launcher r;
  r.image = launcher_with_resources(launcher_manifest(), file_alignment);
  pe_headers h;
  EXPECT_EQ(pe_parse_headers(r.image, &h), pe_status::ok);
  uint32_t address = 0;
  // address is read before the append, so it is exactly where .reloc lands.
  EXPECT_EQ(pe_next_section_address(r.image, h, &address), 0);
  for (int i = 0; i < 0x30; ++i) r.relocations.push_back(static_cast<uint8_t>(0x51 + i));
  std::string err;
  EXPECT_EQ(pe_append_section(&r.image, &h, ".reloc", r.relocations, characteristics, &err), 0) << err;
  EXPECT_EQ(pe_set_data_directory(r.image, h, 5, address, 0x30), 0);
  r.symbols = static_cast<uint32_t>(r.image.size());
  for (int i = 0; i < 0x40; ++i) r.image.push_back(static_cast<uint8_t>(0x90 + i));
  store_le32(&r.image[h.pe_offset + 12], r.symbols);
  return r;
}

TEST(RewriteImage, AGrownResourceSectionMovesWhatFollowsIt) {
  // The linker's default file alignment, and one equal to the section alignment.
  for (uint32_t alignment : {0x200u, 0x1000u}) {
    SCOPED_TRACE(alignment);
    relocated_launcher r = with_relocations(0x42000040, alignment);  // discardable, readable data
    identity_inputs inputs;
    std::string err;
    ASSERT_EQ(parse_icon_file(test_icon_file(), &inputs.icon, &err), 0) << err;
    std::vector<uint8_t> image = r.image;
    std::vector<std::string> notes;
    ASSERT_EQ(rewrite_launcher_image(&image, identity_options(), inputs, "a.exe", &notes, &err), 0) << err;

    pe_headers h0, h;
    ASSERT_EQ(pe_parse_headers(r.image, &h0), pe_status::ok);
    ASSERT_EQ(pe_parse_headers(image, &h), pe_status::ok);
    // Growing moves sections but adds none: index 1 stays .rsrc and index 2 stays .reloc.
    ASSERT_EQ(h.section_count, h0.section_count);
    pe_section rsrc0, rsrc, reloc0, reloc;
    pe_section_at(r.image, h0, 1, &rsrc0);
    pe_section_at(image, h, 1, &rsrc);
    pe_section_at(r.image, h0, 2, &reloc0);
    pe_section_at(image, h, 2, &reloc);
    EXPECT_STREQ(rsrc.name, ".rsrc");
    EXPECT_EQ(rsrc.raw_offset, rsrc0.raw_offset);
    EXPECT_EQ(rsrc.virtual_address, rsrc0.virtual_address);
    ASSERT_GT(rsrc.raw_size, rsrc0.raw_size);
    // .reloc moved back in the file and up in memory, its bytes whole, behind .rsrc.
    EXPECT_EQ(reloc.raw_offset, rsrc.raw_offset + rsrc.raw_size);
    EXPECT_EQ(rsrc.raw_size % alignment, 0u);
    EXPECT_EQ(reloc.raw_offset % alignment, 0u);
    // The new address of .reloc is the end of .rsrc in memory, rounded up to the 0x1000 section
    // alignment.
    EXPECT_EQ(reloc.virtual_address, (rsrc.virtual_address + rsrc.virtual_size + 0xfff) & ~0xfffu);
    EXPECT_GT(reloc.virtual_address, reloc0.virtual_address);
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + reloc.raw_offset, image.begin() + reloc.raw_offset + 0x30),
              r.relocations);
    pe_directory relocs;
    ASSERT_EQ(pe_data_directory(image, h, 5, &relocs), 0);
    EXPECT_EQ(relocs.address, reloc.virtual_address);
    EXPECT_EQ(relocs.size, 0x30u);
    // The symbol table followed its bytes.
    uint32_t symbols = load_le32(&image[h.pe_offset + 12]);
    // The symbol table shifts by exactly the raw growth of .rsrc, and its bytes are unchanged.
    EXPECT_EQ(symbols, r.symbols + (rsrc.raw_size - rsrc0.raw_size));
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + symbols, image.end()),
              std::vector<uint8_t>(r.image.begin() + r.symbols, r.image.end()));
    pe_layout layout;
    ASSERT_EQ(pe_read_layout(image, h, &layout), 0);
    EXPECT_EQ(layout.size_of_image, (reloc.virtual_address + reloc.virtual_size + 0xfff) & ~0xfffu);
    // The new tree reads back from the section with the icons in it.
    resource_tree tree;
    // .rsrc is not the last section here, so the tree is read through read_image_resources rather
    // than read_image.
    ASSERT_EQ(read_image_resources(image, h, &tree, &err), 0) << err;
    EXPECT_EQ(icon_numbers(tree), (std::vector<uint16_t>{3, 4, 5, 6}));
  }
}

// The image size and every byte after the section's raw end must match the original, and the
// rewritten record must read back.
TEST(RewriteImage, ResourcesThatFitStayInPlace) {
  // A version record alone fits in the section's file bytes at a file alignment of a
  // page: nothing else moves.
  relocated_launcher r = with_relocations(0x42000040, 0x1000);
  identity_options options;
  options.file_version_given = true;
  std::vector<uint8_t> image = r.image;
  std::vector<std::string> notes;
  std::string err;
  ASSERT_EQ(rewrite_launcher_image(&image, options, identity_inputs(), "a.exe", &notes, &err), 0) << err;
  // Equal sizes mean no section moved and none was added.
  ASSERT_EQ(image.size(), r.image.size());
  pe_headers h;
  ASSERT_EQ(pe_parse_headers(image, &h), pe_status::ok);
  pe_section rsrc;
  pe_section_at(image, h, 1, &rsrc);
  EXPECT_TRUE(std::equal(image.begin() + rsrc.raw_offset + rsrc.raw_size, image.end(),
                         r.image.begin() + rsrc.raw_offset + rsrc.raw_size));
  resource_tree tree;
  ASSERT_EQ(read_image_resources(image, h, &tree, &err), 0) << err;
  const resource_entry* version = entry_of(tree, rt_version, resource_number(1));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->languages[0].data, encode_version_record(make_version_record(options, "a.exe")));
  // The padding behind the new tree is zero: no bytes of the old tree are left.
  EXPECT_TRUE(std::all_of(image.begin() + rsrc.raw_offset + rsrc.virtual_size,
                          image.begin() + rsrc.raw_offset + rsrc.raw_size, [](uint8_t b) { return b == 0; }));
}

TEST(RewriteImage, AResourceSectionFollowedByCodeOrDataCannotGrow) {
  relocated_launcher r = with_relocations(0x40000040);  // readable data, not discardable
  identity_inputs inputs;
  std::string err;
  ASSERT_EQ(parse_icon_file(test_icon_file(), &inputs.icon, &err), 0) << err;
  std::vector<uint8_t> image = r.image;
  std::vector<std::string> notes;
  EXPECT_EQ(rewrite_launcher_image(&image, identity_options(), inputs, "a.exe", &notes, &err), -1);
  EXPECT_NE(err.find("cannot grow: section .reloc follows it"), std::string::npos) << err;
}

// Calls make_version_record directly. With only a product version of 3.1, the file version copies
// it. The standard names come first in a fixed order with empty defaults, InternalName is the
// output's file name without directory or extension, a given OriginalFilename replaces the
// default, and extra names such as Comments follow.
TEST(RewriteImage, DefaultVersionStrings) {
  identity_options options;
  options.product_version_given = true;
  std::string err;
  ASSERT_EQ(parse_version_number("3.1", &options.product_version, &err), 0);
  options.strings = {{"OriginalFilename", "custom.exe"}, {"Comments", "hi"}};
  version_record r = make_version_record(options, "out/Tool.EXE");
  // The file version follows the product version when only that is given.
  EXPECT_EQ(version_text(r.file_version), "3.1.0.0");
  std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", ""},      {"FileDescription", ""},       {"FileVersion", "3.1.0.0"},
      {"InternalName", "Tool"}, {"LegalCopyright", ""},        {"OriginalFilename", "custom.exe"},
      {"ProductName", ""},      {"ProductVersion", "3.1.0.0"}, {"Comments", "hi"}};
  EXPECT_EQ(r.strings, expected);
}

// windowed on a launcher without resources changes only the subsystem: no section is added and the
// size stays.
TEST(RewriteImage, WindowedAloneStampsTheSubsystem) {
  std::vector<uint8_t> image = fake_launcher();
  identity_options options;
  options.windowed = true;
  std::vector<std::string> notes;
  std::string err;
  ASSERT_EQ(rewrite_launcher_image(&image, options, identity_inputs(), "w.exe", &notes, &err), 0) << err;
  read_back r = read_image(image);
  EXPECT_EQ(r.subsystem, pe_subsystem_windows);
  EXPECT_EQ(r.h.section_count, 1);
  EXPECT_EQ(image.size(), fake_launcher().size());
}

// The user's manifest gets the launcher's UTF-8 code page, with exactly one note naming it; the
// user's other content stays.
TEST(RewriteImage, UserManifestKeepsTheLaunchersCodePage) {
  std::string launcher_text = launcher_manifest();
  std::string ignored;
  // Puts UTF-8 into the launcher's own manifest; the third output is not checked.
  require_code_page(&launcher_text, "UTF-8", &ignored);
  std::vector<uint8_t> image = launcher_with_resources(launcher_text);
  identity_inputs inputs;
  inputs.manifest = "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">"
                    "<assemblyIdentity type=\"win32\" name=\"Theirs\" version=\"1.0.0.0\"/></assembly>";
  identity_options options;
  options.manifest_path = "m.xml";
  std::vector<std::string> notes;
  std::string err;
  ASSERT_EQ(rewrite_launcher_image(&image, options, inputs, "app.exe", &notes, &err), 0) << err;
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("activeCodePage UTF-8"), std::string::npos) << notes[0];
  read_back r = read_image(image);
  const resource_entry* manifest = entry_of(r.tree, rt_manifest, resource_number(1));
  ASSERT_NE(manifest, nullptr);
  std::string text(manifest->languages[0].data.begin(), manifest->languages[0].data.end());
  EXPECT_EQ(manifest_code_page(text), "UTF-8");
  EXPECT_NE(text.find("name=\"Theirs\""), std::string::npos);  // the user's own name stays
}

TEST(RewriteImage, RefusedLaunchers) {
  identity_options options;
  // windowed and an icon file are set in every case, so no case can return early for lack of
  // changes.
  options.windowed = true;
  struct bad_case {
    const char* what;
    std::vector<uint8_t> image;
    const char* message;
  };
  std::vector<uint8_t> signed_image = launcher_with_resources(launcher_manifest());
  {
    pe_headers h;
    pe_parse_headers(signed_image, &h);
    // Appends a 16-byte certificate table whose first 32-bit word, its length, is 16, and names it
    // in the security directory.
    uint32_t at = static_cast<uint32_t>(signed_image.size());
    signed_image.resize(at + 16, 0);
    store_le32(&signed_image[at], 16);
    pe_set_data_directory(signed_image, h, pe_dir_security, at, 16);
  }
  // Without resources of its own, the launcher gets a new section: its header needs room.
  std::vector<uint8_t> crowded = fake_launcher();
  // crowded has no resources, so rewriting must append a section header; this non-zero byte makes
  // that header space count as in use.
  crowded[0x188 + 40 + 3] = 1;  // a byte where the next section header would go
  std::vector<uint8_t> bad_tree = launcher_with_resources(launcher_manifest());
  store_le16(&bad_tree[0x1000 + 14], 0xffff);  // the resource root counts too many entries
  std::vector<uint8_t> no_optional = fake_launcher();
  // Overwrites a 16-bit header field so that pe_parse_headers rejects the image.
  store_le16(&no_optional[0x80 + 24], 0x999);
  const bad_case cases[] = {
      {"signed", signed_image, "it is signed"},
      {"header space in use", crowded, "in use"},
      {"broken resource tree", bad_tree, "resource section"},
      {"unknown optional header", no_optional, "PE headers cannot be read"},
  };
  for (const bad_case& c : cases) {
    // Each case rewrites its own copy, so one case cannot affect the next.
    std::vector<uint8_t> image = c.image;
    std::vector<std::string> notes;
    std::string err;
    identity_inputs inputs;
    ASSERT_EQ(parse_icon_file(test_icon_file(), &inputs.icon, &err), 0) << err;
    EXPECT_EQ(rewrite_launcher_image(&image, options, inputs, "a.exe", &notes, &err), -1) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

}  // namespace
