/*
 * Checks rewrite_launcher_image by rewriting the fake launchers from test_support and reading the
 * result back with the PE parser: headers, last section, resource tree and subsystem. The cases
 * cover an image left alone when nothing is asked, a new resource section carrying icons, version
 * and manifest, the default version strings, a subsystem-only change, a user manifest that keeps
 * the launcher's code page, and launchers that are refused with a given message. read_image,
 * entry_of and icon_numbers turn an image into values that the tests compare.
 */
#include "tools/qirpack/rewrite_image.h"

#include <gtest/gtest.h>

#include "pe/pe_headers.h"
#include "pe/pe_writer.h"
#include "tools/qirpack/byte_order.h"
#include "tools/qirpack/manifest.h"
#include "tools/qirpack/test_support.h"

namespace {

// What read_image recovers from one image; tree stays empty when the image has no resource
// directory.
struct read_back {
  pe_headers h;
  pe_section last;
  resource_tree tree;
  uint16_t subsystem = 0;
};

// Parses the headers, takes the last section and reads the resource tree from that section alone,
// expecting the resource directory to begin at its virtual address. Failures are non-fatal
// expectations, so the caller's checks still run on whatever was read.
read_back read_image(const std::vector<uint8_t>& image) {
  read_back r;
  EXPECT_EQ(pe_parse_headers(image, &r.h), pe_status::ok);
  EXPECT_EQ(pe_section_at(image, r.h, r.h.section_count - 1, &r.last), 0);
  pe_directory dir;
  EXPECT_EQ(pe_data_directory(image, r.h, pe_dir_resource, &dir), 0);
  pe_layout layout;
  EXPECT_EQ(pe_read_layout(image, r.h, &layout), 0);
  r.subsystem = layout.subsystem;
  // No resource directory, as in a launcher without resources: the tree is left empty.
  if (dir.address == 0) return r;
  EXPECT_EQ(dir.address, r.last.virtual_address);
  // The tree is parsed from virtual_size bytes starting at the section's raw offset, with virtual
  // addresses resolved against the section's own.
  std::span<const uint8_t> section(image.data() + r.last.raw_offset, r.last.virtual_size);
  std::string err;
  EXPECT_EQ(parse_resource_tree(section, r.last.virtual_address, 0, &r.tree, &err), 0) << err;
  return r;
}

// Linear search within one type, comparing names with same_resource_id; nullptr when either the
// type or the name is absent. The pointer points into t and is valid only while t is.
const resource_entry* entry_of(resource_tree& t, uint16_t type, const resource_id& id) {
  resource_type* found = find_resource_type(&t, type);
  if (!found) return nullptr;
  for (const resource_entry& e : found->entries)
    if (same_resource_id(e.name, id)) return &e;
  return nullptr;
}

// Numeric names of the RT_ICON entries in the tree's order; empty when the tree has no icon type.
std::vector<uint16_t> icon_numbers(resource_tree& t) {
  std::vector<uint16_t> ids;
  if (resource_type* icons = find_resource_type(&t, rt_icon))
    for (const resource_entry& e : icons->entries) ids.push_back(e.name.number);
  return ids;
}

// fake_launcher has no resources, so default options must leave every byte equal to a fresh
// fake_launcher.
TEST(RewriteImage, NothingAskedLeavesALauncherWithoutResourcesAlone) {
  std::vector<uint8_t> image = fake_launcher();
  std::vector<std::string> notes;
  std::string err;
  ASSERT_EQ(rewrite_launcher_image(&image, identity_options(), identity_inputs(), "app.exe",
                                   &notes, &err), 0) << err;
  EXPECT_EQ(image, fake_launcher());
}

TEST(RewriteImage, IdentityGoesIntoANewLastSection) {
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
  EXPECT_EQ(after.h.section_count, before.h.section_count + 1);
  EXPECT_STREQ(after.last.name, ".rsrc");
  // The new section's raw data starts at the old end of the file and runs exactly to the new end.
  EXPECT_EQ(after.last.raw_offset, original.size());
  EXPECT_EQ(after.last.raw_offset + after.last.raw_size, image.size());
  // In this fixture the new section sits one page (0x1000) above the old last section.
  EXPECT_EQ(after.last.virtual_address, before.last.virtual_address + 0x1000);
  pe_layout layout;
  ASSERT_EQ(pe_read_layout(image, after.h, &layout), 0);
  // size_of_image is the new section's end rounded up to a page, e.g. an end at 0x3400 gives
  // 0x4000.
  EXPECT_EQ(layout.size_of_image, (after.last.virtual_address + after.last.virtual_size + 0xfff) & ~0xfffu);
  EXPECT_GT(layout.size_of_image, after.last.virtual_address + 0x1000);  // more than a page of icons
  EXPECT_EQ(load_le32(&image[after.h.checksum_offset]), pe_compute_checksum(image, after.h));
  // windowed is not set, so the subsystem stays console.
  EXPECT_EQ(after.subsystem, pe_subsystem_console);
  // Every byte of the old sections, the clean slot's among them, is where it was.
  EXPECT_TRUE(std::equal(original.begin() + fake_headers_size, original.end(),
                         image.begin() + fake_headers_size));

  // WINEXE now lists the three new images; group 7 and its icon 3 stay, icons 1 and 2
  // go; the data resource stays.
  EXPECT_EQ(icon_numbers(after.tree), (std::vector<uint16_t>{3, 4, 5, 6}));
  const resource_entry* group = entry_of(after.tree, rt_group_icon, resource_name(u"WINEXE"));
  ASSERT_NE(group, nullptr);
  // The three new images get the numbers after the surviving icon 3, so they become 4, 5 and 6.
  EXPECT_EQ(icon_group_members(group->languages[0].data), (std::vector<uint16_t>{4, 5, 6}));
  const resource_entry* icon5 = entry_of(after.tree, rt_icon, resource_number(5));
  ASSERT_NE(icon5, nullptr);
  // Icon 5 is the second of the three new images, so it must hold inputs.icon[1]'s bytes.
  EXPECT_EQ(icon5->languages[0].data, inputs.icon[1].data);
  const resource_entry* group7 = entry_of(after.tree, rt_group_icon, resource_number(7));
  ASSERT_NE(group7, nullptr);
  EXPECT_EQ(icon_group_members(group7->languages[0].data), (std::vector<uint16_t>{3}));
  // Type 10 is RT_RCDATA; a resource that the identity does not touch must come through unchanged.
  const resource_entry* data = entry_of(after.tree, 10, resource_number(1));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->languages[0].data, bytes_of("data"));

  const resource_entry* version = entry_of(after.tree, rt_version, resource_number(1));
  ASSERT_NE(version, nullptr);
  // The expected bytes come from the same make and encode functions, so this checks what was
  // stored, not the encoding itself.
  EXPECT_EQ(version->languages[0].data,
            encode_version_record(make_version_record(options, "dist/hello.exe")));
  const resource_entry* manifest = entry_of(after.tree, rt_manifest, resource_number(1));
  ASSERT_NE(manifest, nullptr);
  std::string text(manifest->languages[0].data.begin(), manifest->languages[0].data.end());
  // The manifest's assembly name comes from the output's stem, "hello" for "dist/hello.exe".
  EXPECT_NE(text.find("name=\"hello\" version=\"0.0.0.0\""), std::string::npos) << text;

  // The same inputs give the same bytes.
  std::vector<uint8_t> again = original;
  // A fresh copy rewritten with the same inputs must give identical bytes; notes is reused here,
  // unchecked.
  ASSERT_EQ(rewrite_launcher_image(&again, options, inputs, "dist/hello.exe", &notes, &err), 0);
  EXPECT_EQ(again, image);
}

// Calls make_version_record directly; no image is involved.
TEST(RewriteImage, DefaultVersionStrings) {
  identity_options options;
  options.product_version_given = true;
  std::string err;
  ASSERT_EQ(parse_version_number("3.1", &options.product_version, &err), 0);
  options.strings = {{"OriginalFilename", "custom.exe"}, {"Comments", "hi"}};
  version_record r = make_version_record(options, "out/Tool.EXE");
  // The file version follows the product version when only that is given.
  EXPECT_EQ(version_text(r.file_version), "3.1.0.0");
  // The eight standard keys come first in a fixed order and user keys after them; InternalName is
  // the output's stem without its extension even for ".EXE", and a user's OriginalFilename
  // replaces the default.
  std::vector<std::pair<std::string, std::string>> expected = {
      {"CompanyName", ""},        {"FileDescription", ""},          {"FileVersion", "3.1.0.0"},
      {"InternalName", "Tool"},   {"LegalCopyright", ""},           {"OriginalFilename", "custom.exe"},
      {"ProductName", ""},        {"ProductVersion", "3.1.0.0"},    {"Comments", "hi"}};
  EXPECT_EQ(r.strings, expected);
}

// windowed alone adds no section: the size stays the same and only the subsystem and the checksum
// change.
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
  EXPECT_EQ(load_le32(&image[r.h.checksum_offset]), pe_compute_checksum(image, r.h));
}

TEST(RewriteImage, UserManifestKeepsTheLaunchersCodePage) {
  std::string launcher_text = launcher_manifest();
  std::string ignored;
  // The launcher's own manifest is given activeCodePage UTF-8 first; the note from
  // require_code_page is not wanted here.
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
  // Exactly one note is expected, and it names the code page carried over from the launcher.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("activeCodePage UTF-8"), std::string::npos) << notes[0];
  read_back r = read_image(image);
  const resource_entry* manifest = entry_of(r.tree, rt_manifest, resource_number(1));
  ASSERT_NE(manifest, nullptr);
  std::string text(manifest->languages[0].data.begin(), manifest->languages[0].data.end());
  EXPECT_EQ(manifest_code_page(text), "UTF-8");
  EXPECT_NE(text.find("name=\"Theirs\""), std::string::npos);  // the user's own name stays
}

// Each case must fail with -1 and an err containing its fragment; windowed is set so that each run
// has something to do.
TEST(RewriteImage, RefusedLaunchers) {
  identity_options options;
  options.windowed = true;
  struct bad_case {
    const char* what;
    std::vector<uint8_t> image;
    const char* message;
  };
  // Signed: 16 bytes are appended, their first dword holds the length 16, and the security
  // directory is pointed at them.
  std::vector<uint8_t> signed_image = launcher_with_resources(launcher_manifest());
  {
    pe_headers h;
    pe_parse_headers(signed_image, &h);
    uint32_t at = static_cast<uint32_t>(signed_image.size());
    signed_image.resize(at + 16, 0);
    store_le32(&signed_image[at], 16);
    pe_set_data_directory(signed_image, h, pe_dir_security, at, 16);
  }
  std::vector<uint8_t> crowded = launcher_with_resources(launcher_manifest());
  // A nonzero byte where a new section header would be written makes that space count as used.
  crowded[0x188 + 2 * 40 + 3] = 1;  // a byte where the next section header would go
  std::vector<uint8_t> bad_tree = launcher_with_resources(launcher_manifest());
  store_le16(&bad_tree[0x1000 + 14], 0xffff);  // the resource root counts too many entries
  std::vector<uint8_t> no_optional = fake_launcher();
  // This case expects the header parse itself to fail.
  store_le16(&no_optional[0x80 + 24], 0x999);
  const bad_case cases[] = {
      {"signed", signed_image, "it is signed"},
      {"header space in use", crowded, "in use"},
      {"broken resource tree", bad_tree, "resource section"},
      {"unknown optional header", no_optional, "PE headers cannot be read"},
  };
  // Each case rewrites its own copy, so the fixtures above stay unchanged.
  for (const bad_case& c : cases) {
    std::vector<uint8_t> image = c.image;
    std::vector<std::string> notes;
    std::string err;
    identity_inputs inputs;
    EXPECT_EQ(rewrite_launcher_image(&image, options, inputs, "a.exe", &notes, &err), -1) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

}  // namespace
