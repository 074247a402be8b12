// The built qirpack giving a packed executable its identity, read back with icoutils'
// wrestool and icotool and with binutils' objdump, independently of qirpack's own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "pe/pe_checksum.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// The folder of one test, the app folder inside it that is packed, and the launcher file written
// beside it.
struct packed {
  fs::path dir, app, launcher;
};

// Every test starts here: a fresh folder, a one-line main.lua in app, a launcher carrying the
// resources and manifest that the checks below look for, and icon.ico holding test_icon_file(),
// whose bytes the icon checks compare against.
packed setup(const std::string& name) {
  packed p;
  p.dir = fresh_test_dir(name);
  p.app = p.dir / "app";
  write_text(p.app / "main.lua", "print('hi')\n");
  p.launcher = p.dir / "qirl.exe";
  write_bytes(p.launcher, launcher_with_resources(launcher_manifest()));
  write_bytes(p.dir / "icon.ico", test_icon_file());
  return p;
}

// Output and launcher come first, then the test's own options, and the app folder last; returns
// qirpack's status, with its output in log.
int pack(const packed& p, const fs::path& out, std::vector<std::string> extra, std::string* log) {
  std::vector<std::string> args = {"-o", out.string(), "--launcher", p.launcher.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(p.app.string());
  return run_qirpack(args, log);
}

// Expects the tool to exit with 0 and returns what it printed; a failure names the tool and shows
// its output.
std::string run_ok(const std::vector<std::string>& argv) {
  std::string out;
  EXPECT_EQ(run_command(argv, &out), 0) << argv[0] << ": " << out;
  return out;
}

// Returns the 40 bytes that end 18 bytes before the end of the file, e.g. bytes 42 to 81 of a
// 100-byte file; a file shorter than 58 bytes gives an empty string.
std::string cache_name_of(const fs::path& file) {
  std::vector<uint8_t> b = read_bytes(file);
  return b.size() < 58 ? "" : std::string(b.end() - 58, b.end() - 18);
}

// Little-endian read of four bytes; the top byte is widened to uint32_t before the shift by 24, so
// it never shifts into an int's sign bit. The caller keeps at + 3 inside b.
uint32_t le32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The test launcher's image checksum field: PE32+, its PE header at 0x80.
constexpr size_t checksum_field = 0x80 + 24 + 64;

// How many sections objdump -h lists as .rsrc.
int rsrc_sections(const std::string& headers) {
  // The search resumes at at + 1, so each listed .rsrc is counted once; the spaces on both sides
  // keep longer section names that contain .rsrc from counting.
  int n = 0;
  for (size_t at = headers.find(" .rsrc "); at != std::string::npos; at = headers.find(" .rsrc ", at + 1)) ++n;
  return n;
}

// The checksum objdump reads, against the whole file's.
void expect_whole_file_checksum(const fs::path& exe, const std::string& headers) {
  // objdump -p prints the field as CheckSum, two tabs and eight lowercase hex digits; the expected
  // value is pe_image_checksum over the whole output file, skipping the field at checksum_field.
  char want[32];
  std::snprintf(want, sizeof want, "CheckSum\t\t%08x", pe_image_checksum(read_bytes(exe), checksum_field));
  EXPECT_NE(headers.find(want), std::string::npos) << want << "\n" << headers;
}

TEST(IdentityCli, IconVersionAndManifestReadBackWithIcoutils) {
  packed p = setup("identity_full");
  fs::path exe = p.dir / "Hello World.exe";
  std::string log;
  // The space in the output name, and both the separate and the = form of --version-string, are
  // read back below in the version record.
  ASSERT_EQ(pack(p, exe,
                 {"--icon", (p.dir / "icon.ico").string(), "--file-version", "1.2.3.4", "--version-string",
                  "CompanyName=Example Ltd", "--version-string=ProductName=Hello"},
                 &log),
            0)
      << log;

  // Each RT_ICON that the new group names is byte for byte an image of the icon file.
  std::vector<uint8_t> ico = test_icon_file();
  std::string listing = run_ok({"wrestool", "-l", exe.string()});
  // The three images of the new group are looked up as RT_ICON 4 to 6. In the icon file each
  // image's directory entry is 16 bytes after a 6-byte header, with its size at +8 and its file
  // offset at +12; for id 5 the entry starts at 22, so the size is read at 30 and the offset at
  // 34.
  for (int id = 4; id <= 6; ++id) {
    fs::path raw = p.dir / ("icon" + std::to_string(id) + ".bin");
    run_ok({"wrestool", "-x", "--raw", "--type=3", "--name=" + std::to_string(id), "-o", raw.string(), exe.string()});
    size_t entry = 6 + 16 * static_cast<size_t>(id - 4);
    size_t offset = le32_at(ico, entry + 12), size = le32_at(ico, entry + 8);
    EXPECT_EQ(read_bytes(raw), std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + size))
        << "icon " << id << "\n"
        << listing;
  }
  // The group extracted as an icon file lists the three images.
  fs::path group = p.dir / "group.ico";
  run_ok({"wrestool", "-x", "--type=14", "--name=WINEXE", "-o", group.string(), exe.string()});
  std::string icons = run_ok({"icotool", "-l", group.string()});
  EXPECT_NE(icons.find("--width=16 --height=16 --bit-depth=32"), std::string::npos) << icons;
  EXPECT_NE(icons.find("--width=32 --height=32 --bit-depth=32"), std::string::npos) << icons;
  EXPECT_NE(icons.find("--width=48 --height=48"), std::string::npos) << icons;
  // The launcher's other group and its image, and the data resource, are still there.
  EXPECT_NE(listing.find("--type=14 --name=7"), std::string::npos) << listing;
  // The trailing space keeps name=3 from matching a longer id such as 30. The last check expects
  // the launcher's RT_ICON 1 to be gone from the listing.
  EXPECT_NE(listing.find("--type=3 --name=3 "), std::string::npos) << listing;
  EXPECT_NE(listing.find("--type=10 --name=1"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("--type=3 --name=1 "), std::string::npos) << listing;

  // The version record holds the strings in UTF-16.
  std::string version = run_ok({"wrestool", "-x", "--raw", "--type=16", "--name=1", exe.string()});
  // Puts a zero byte after each char, which is UTF-16LE only for ASCII text such as these strings.
  auto utf16 = [](const std::string& s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out;
  };
  for (const char* text : {"Example Ltd", "Hello", "1.2.3.4", "Hello World.exe", "OriginalFilename"})
    EXPECT_NE(version.find(utf16(text)), std::string::npos) << text;
  EXPECT_EQ(version.substr(40, 4), std::string("\xbd\x04\xef\xfe", 4));
  EXPECT_EQ(version.substr(48, 8), std::string("\x02\x00\x01\x00\x04\x00\x03\x00", 8));

  // Without --manifest the launcher's manifest stays as it is.
  std::string manifest = run_ok({"wrestool", "-x", "--raw", "--type=24", "--name=1", exe.string()});
  // With no --manifest, the manifest must be byte for byte the launcher's.
  EXPECT_EQ(manifest, launcher_manifest());

  std::string headers = run_ok({QIR_OBJDUMP, "-p", exe.string()});
  // Subsystem 3 is the Windows console subsystem; 2, checked in the windowed test, is the GUI one.
  EXPECT_NE(headers.find("Subsystem\t\t00000003"), std::string::npos) << headers;
  // One resource section, and the image checksum of the whole file, not zero.
  std::string sections = run_ok({QIR_OBJDUMP, "-h", exe.string()});
  EXPECT_EQ(rsrc_sections(sections), 1) << sections;
  EXPECT_EQ(headers.find("CheckSum\t\t00000000"), std::string::npos) << headers;
  expect_whole_file_checksum(exe, headers);
}

// The output must start with the launcher's own bytes, with only its image checksum rewritten and
// the packed data after it.
TEST(IdentityCli, APlainPackChangesOnlyTheChecksumOfTheLauncher) {
  packed p = setup("identity_plain");
  fs::path exe = p.dir / "plain.exe";
  std::string log;
  ASSERT_EQ(pack(p, exe, {}, &log), 0) << log;
  std::vector<uint8_t> launcher = read_bytes(p.launcher), file = read_bytes(exe);
  ASSERT_GT(file.size(), launcher.size());
  std::vector<uint8_t> head(file.begin(), file.begin() + static_cast<ptrdiff_t>(launcher.size()));
  // Copies the launcher's four checksum bytes into the output's head, so that field alone is left
  // out of the comparison.
  for (size_t i = 0; i < 4; ++i) head[checksum_field + i] = launcher[checksum_field + i];
  EXPECT_EQ(head, launcher) << "the launcher's bytes changed beyond its checksum";
  std::string sections = run_ok({QIR_OBJDUMP, "-h", exe.string()});
  EXPECT_EQ(rsrc_sections(sections), 1) << sections;
  expect_whole_file_checksum(exe, run_ok({QIR_OBJDUMP, "-p", exe.string()}));
}

TEST(IdentityCli, WindowedAndManifestAndReproducible) {
  packed p = setup("identity_windowed");
  const char* user_manifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                              "  <assemblyIdentity type=\"win32\" name=\"Example.Tool\" version=\"2.0.0.0\"/>\n"
                              "</assembly>\n";
  write_text(p.dir / "tool.manifest", user_manifest);
  std::string log;
  // The same file name in three folders, so the outputs differ only in the options they were
  // packed with.
  fs::path console = p.dir / "c/tool.exe", windowed = p.dir / "w/tool.exe", again = p.dir / "w2/tool.exe";
  fs::create_directories(console.parent_path());
  fs::create_directories(windowed.parent_path());
  fs::create_directories(again.parent_path());
  std::vector<std::string> args = {"--manifest", (p.dir / "tool.manifest").string(), "--windowed"};
  ASSERT_EQ(pack(p, console, {"--manifest", (p.dir / "tool.manifest").string()}, &log), 0) << log;
  ASSERT_EQ(pack(p, windowed, args, &log), 0) << log;
  ASSERT_EQ(pack(p, again, args, &log), 0) << log;
  // Two packs with the same options give identical files, while --windowed alone changes the bytes
  // that cache_name_of reads.
  EXPECT_EQ(read_bytes(windowed), read_bytes(again));
  EXPECT_NE(cache_name_of(windowed), cache_name_of(console));
  // The launcher's manifest asks for the UTF-8 code page: the user's gets it too, with a note.
  EXPECT_NE(log.find("added activeCodePage UTF-8 to the manifest: the launcher needs it"), std::string::npos) << log;
  // The expected manifest is the user's with the activeCodePage element inserted right before the
  // closing assembly tag.
  std::string expected = user_manifest;
  expected.insert(expected.find("</assembly>"),
                  "<application xmlns=\"urn:schemas-microsoft-com:asm.v3\"><windowsSettings>"
                  "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                  "</activeCodePage></windowsSettings></application>\n");
  EXPECT_EQ(run_ok({"wrestool", "-x", "--raw", "--type=24", "--name=1", windowed.string()}), expected);
  EXPECT_NE(run_ok({QIR_OBJDUMP, "-p", windowed.string()}).find("Subsystem\t\t00000002"), std::string::npos);
  EXPECT_NE(run_ok({QIR_OBJDUMP, "-p", console.string()}).find("Subsystem\t\t00000003"), std::string::npos);
}

TEST(IdentityCli, BadInputsNameTheFaultAndWriteNothing) {
  packed p = setup("identity_bad");
  write_text(p.dir / "text.ico", "not an icon at all\n");
  std::vector<uint8_t> ico = test_icon_file();
  write_bytes(p.dir / "short.ico", std::vector<uint8_t>(ico.begin(), ico.begin() + 100));
  write_text(p.dir / "broken.manifest", "<assembly><a></assembly>");
  fs::create_directories(p.dir / "adir");
  struct bad_case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--icon", (p.dir / "text.ico").string()}, 1, "text.ico: icon: not an icon file"},
      {{"--icon", (p.dir / "short.ico").string()}, 1, "short.ico: icon: truncated"},
      {{"--icon", (p.dir / "missing.ico").string()}, 1, "cannot open"},
      {{"--icon", (p.dir / "adir").string()}, 1, "is not a regular file"},
      {{"--manifest", (p.dir / "broken.manifest").string()}, 1, "does not match"},
      {{"--file-version", "1.2.x"}, 2, "version \"1.2.x\" is not of the form A.B.C.D"},
      {{"--product-version=1.2.3.4.5"}, 2, "is not of the form"},
      {{"--file-version", "70000"}, 2, "from 0 to 65535"},
      {{"--version-string", "CompanyName"}, 2, "is not NAME=VALUE"},
      {{"--version-string", "=x"}, 2, "is not NAME=VALUE"},
      {{"--version-string", "Comments=\xff"}, 2, "not UTF-8"},
      {{"--windowed=yes"}, 2, "--windowed takes no value"},
      {{"--icon="}, 2, "--icon needs a value"},
      {{"--archive", "--windowed"}, 2, "do not apply"},
  };
  // The output folder is emptied and recreated for each case, so the is_empty check shows that
  // this case wrote nothing, not even a partial file. Bad files exit with 1, bad options with 2.
  for (const bad_case& c : cases) {
    fs::path out = p.dir / "out" / "app.exe";
    fs::remove_all(out.parent_path());
    fs::create_directories(out.parent_path());
    std::string log;
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    EXPECT_EQ(pack(p, out, c.args, &log), c.status) << what << log;
    EXPECT_NE(log.find(c.message), std::string::npos) << what << log;
    EXPECT_TRUE(fs::is_empty(out.parent_path())) << what;
  }
}

}  // namespace
