// qirpack --list run on packed files made here, read against what was packed: the
// input files' sizes and CRC-32 (zlib), unzip's view of sizes and methods, and the
// trailer's bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// Splits at newlines; a final newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The values of the lines "key: value", in order.
std::vector<std::string> values_of(const std::string& listing, const std::string& key) {
  // The key must be followed by ": " at the line's start, so a key never matches a longer key that
  // begins with it.
  std::vector<std::string> values;
  for (const std::string& line : lines_of(listing))
    if (line.rfind(key + ": ", 0) == 0) values.push_back(line.substr(key.size() + 2));
  return values;
}

std::string value_of(const std::string& listing, const std::string& key) {
  std::vector<std::string> v = values_of(listing, key);
  // Anything but exactly one line returns text such as "(0 lines)" or "(2 lines)", so an EXPECT_EQ
  // on a missing or repeated key fails and shows the count.
  return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " lines)";
}

// files is a std::map, so it iterates in name order; expect_entries walks the listing's entries
// beside it in that order.
struct packed_app {
  fs::path dir, app;
  std::map<std::string, std::vector<uint8_t>> files;  // archive name -> bytes
};

// An application and a launcher for it, whose read-only data holds a version mark and
// a Lua library's identification unless marked is false.
packed_app make_app(const std::string& name, bool marked = true) {
  // The four files cover what the entry lines must show: a short script, 3000 repeated bytes that
  // deflate, 777 pseudo-random bytes from fixed seed 7 that end up stored, and an empty file.
  packed_app p;
  p.dir = fresh_test_dir(name);
  p.app = p.dir / "app";
  p.files["main.lua"] = bytes_of("print('hello from the list test')\n");
  p.files["lib/with space.lua"] = bytes_of(std::string(3000, 'x'));  // deflates well
  std::vector<uint8_t> noise(777);
  std::mt19937 rng(7);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  p.files["data/noise.bin"] = noise;  // does not: stored
  p.files["data/empty.txt"] = {};
  for (const auto& [entry, bytes] : p.files) write_bytes(p.app / entry, bytes);
  // The launcher carries the test manifest as a resource; the version and Lua marks go in only
  // when marked is true, so an unmarked launcher lists "none" for both.
  std::vector<uint8_t> launcher = launcher_with_resources(launcher_manifest());
  if (marked) put_launcher_marks(&launcher, "7.8.9", "5.4.6");
  write_bytes(p.dir / "qirl.exe", launcher);
  return p;
}

// Every entry line against the packed files and against unzip's listing of the output.
void expect_entries(const packed_app& p, const fs::path& packed, const std::string& listing) {
  std::string zipinfo;
  // unzip exits 1 for warnings, which is allowed; anything higher fails with its output shown.
  ASSERT_LE(run_command({"unzip", "-Zl", packed.string()}, &zipinfo), 1) << zipinfo;
  std::map<std::string, std::pair<std::string, std::string>> unzip_view;  // name -> stored, method
  for (const std::string& line : lines_of(zipinfo)) {
    std::istringstream in(line);
    std::string perms, version, os, size, type, stored, method, date, time, name;
    // Per-file zipinfo lines have nine fields before the name; header and total lines that cannot
    // fill all nine are skipped. The name is read by getline, so "lib/with space.lua" stays whole.
    if (!(in >> perms >> version >> os >> size >> type >> stored >> method >> date >> time)) continue;
    std::getline(in >> std::ws, name);
    // unzip's method abbreviations are mapped to the listing's words so the two can be compared;
    // other abbreviations pass through unchanged.
    unzip_view[name] = {stored, method == "defN" ? "deflate" : method == "stor" ? "stored" : method};
  }
  std::vector<std::string> entries = values_of(listing, "entry");
  ASSERT_EQ(entries.size(), p.files.size()) << listing;
  // The archive line must begin with the entry count, "4 entries, " for make_app's files.
  EXPECT_EQ(value_of(listing, "archive").rfind(std::to_string(p.files.size()) + " entries, ", 0), 0u) << listing;
  auto file = p.files.begin();
  for (const std::string& entry : entries) {
    std::istringstream in(entry);
    uint64_t size = 0, stored = 0;
    std::string method, crc, name;
    in >> size >> stored >> method >> crc;
    std::getline(in >> std::ws, name);
    SCOPED_TRACE(entry);
    EXPECT_EQ(name, file->first);  // in name order, as packed
    EXPECT_EQ(size, file->second.size());
    char want_crc[9];
    // The expected CRC is zlib's crc32 over the original bytes as eight lower-case hex digits, the
    // listing's column form; the empty file gives 00000000.
    std::snprintf(want_crc, sizeof want_crc, "%08lx",
                  crc32(0, file->second.data(), static_cast<uInt>(file->second.size())));
    EXPECT_EQ(crc, want_crc);
    // The stored size cannot be computed here, so it is checked against unzip's view of the same
    // entry.
    EXPECT_EQ(std::to_string(stored), unzip_view[name].first);
    EXPECT_EQ(method, unzip_view[name].second);
    ++file;
  }
  // These pin the method choice itself, not just agreement with unzip: the repeated bytes must
  // deflate and the random ones must be stored.
  EXPECT_EQ(unzip_view["lib/with space.lua"].second, "deflate");
  EXPECT_EQ(unzip_view["data/noise.bin"].second, "stored");
}

// Takes the 40 bytes that end 18 bytes before the file's end as text; the tests compare them with
// the listed cache name, which checks the listing against the raw bytes.
std::string trailer_name(const fs::path& file) {
  std::vector<uint8_t> b = read_bytes(file);
  return std::string(b.end() - 58, b.end() - 18);
}

// A signing tool's work, done by hand: zero bytes to a multiple of 8, a certificate
// table, and the security directory naming it (PE32+, PE header at 0x80).
void sign_by_hand(const fs::path& file) {
  std::vector<uint8_t> b = read_bytes(file);
  // Pads with zeros to a multiple of 8, e.g. 1001 bytes become 1008, so the table starts aligned.
  b.resize((b.size() + 7) / 8 * 8, 0);
  // The 0x300-byte table starts at the old end; its first four bytes hold its length,
  // little-endian, and the rest keep the fill byte.
  uint32_t at = static_cast<uint32_t>(b.size()), size = 0x300;
  b.resize(at + size, 0x5c);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(size >> (8 * i));
  // The security directory entry: 24 bytes of PE signature and file header, 112 bytes into the
  // PE32+ optional header where the data directories begin, then four 8-byte directories before
  // it. Address and size are written little-endian.
  size_t entry = 0x80 + 24 + 112 + 4 * 8;
  for (int i = 0; i < 4; ++i) {
    b[entry + i] = static_cast<uint8_t>(at >> (8 * i));
    b[entry + 4 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  write_bytes(file, b);
}

TEST(QirpackList, APackedExecutableItsSlotVersionAndEntries) {
  packed_app p = make_app("list_exe");
  fs::path exe = p.dir / "app.exe";
  std::string out;
  ASSERT_EQ(run_qirpack({"-o", exe.string(), "--launcher", (p.dir / "qirl.exe").string(), "--clean=ab",
                         "--file-version", "1.2.3.4", "--version-string", "CompanyName=Example Ltd", "--version-string",
                         "ProductName=Lister", p.app.string()},
                        &out),
            0)
      << out;
  std::string listing;
  ASSERT_EQ(run_qirpack({"--list", exe.string()}, &listing), 0) << listing;
  EXPECT_EQ(value_of(listing, "format"), "packed executable");
  EXPECT_EQ(value_of(listing, "cache-name"), trailer_name(exe));
  // The pack's own summary must name the same cache name the trailer holds.
  EXPECT_NE(out.find("cache name " + trailer_name(exe)), std::string::npos) << out;
  EXPECT_EQ(value_of(listing, "signed"), "no");
  // The launcher's version mark and Lua survive the slot's filling and the new identity.
  EXPECT_EQ(value_of(listing, "launcher-version"), "7.8.9");
  EXPECT_EQ(value_of(listing, "launcher-lua"), "5.4.6");
  EXPECT_EQ(value_of(listing, "clean-slot"), "filled QIR_CLEAN=ab");
  EXPECT_EQ(value_of(listing, "file-version"), "1.2.3.4");
  // Only --file-version was given, so the product version is expected to equal it.
  EXPECT_EQ(value_of(listing, "product-version"), "1.2.3.4");
  std::vector<std::string> strings = values_of(listing, "version-string");
  // Besides the two given strings, the listing must show those the pack fills in itself: the file
  // version, the output's file name and an empty description.
  for (const char* s : {"CompanyName=Example Ltd", "ProductName=Lister", "FileVersion=1.2.3.4",
                        "OriginalFilename=app.exe", "FileDescription="})
    EXPECT_NE(std::find(strings.begin(), strings.end(), s), strings.end()) << s << "\n" << listing;
  expect_entries(p, exe, listing);

  // Signed: the same trailer, the same entries, found in front of the certificate table.
  sign_by_hand(exe);
  std::string signed_listing;
  ASSERT_EQ(run_qirpack({"--list", exe.string()}, &signed_listing), 0) << signed_listing;
  EXPECT_EQ(value_of(signed_listing, "signed"), "yes");
  EXPECT_EQ(value_of(signed_listing, "cache-name"), value_of(listing, "cache-name"));
  EXPECT_EQ(values_of(signed_listing, "entry"), values_of(listing, "entry"));
  EXPECT_EQ(value_of(signed_listing, "clean-slot"), "filled QIR_CLEAN=ab");
  EXPECT_EQ(value_of(signed_listing, "launcher-version"), "7.8.9");
}

// What a user checks first of an executable: its subsystem, its icon and its manifest.
TEST(QirpackList, TheSubsystemIconAndManifest) {
  packed_app p = make_app("list_identity");
  write_bytes(p.dir / "app.ico", test_icon_file());
  fs::path plain = p.dir / "plain.exe", gui = p.dir / "gui.exe";
  std::string out;
  ASSERT_EQ(run_qirpack({"-o", plain.string(), "--launcher", (p.dir / "qirl.exe").string(), p.app.string()}, &out), 0)
      << out;
  ASSERT_EQ(run_qirpack({"-o", gui.string(), "--launcher", (p.dir / "qirl.exe").string(), "--windowed", "--icon",
                         (p.dir / "app.ico").string(), p.app.string()},
                        &out),
            0)
      << out;
  std::string listing;
  ASSERT_EQ(run_qirpack({"--list", plain.string()}, &listing), 0) << listing;
  EXPECT_EQ(value_of(listing, "subsystem"), "console");
  // The plain pack keeps the launcher's manifest, so its size is that of launcher_manifest() and
  // its code page is UTF-8.
  EXPECT_EQ(value_of(listing, "manifest"), std::to_string(launcher_manifest().size()) + " bytes, activeCodePage UTF-8");
  // Without --icon the launcher's own icon group remains; only its image count is fixed here.
  EXPECT_TRUE(value_of(listing, "icon").starts_with("2 images (")) << listing;
  ASSERT_EQ(run_qirpack({"--list", gui.string()}, &listing), 0) << listing;
  EXPECT_EQ(value_of(listing, "subsystem"), "windowed");
  // --icon replaces the group with the test icon file's three images, listed in order.
  EXPECT_EQ(value_of(listing, "icon"), "3 images (16x16, 32x32, 48x48)");
  ASSERT_EQ(run_qirpack({"--archive", "-o", (p.dir / "app.qir").string(), p.app.string()}, &out), 0) << out;
  ASSERT_EQ(run_qirpack({"--list", (p.dir / "app.qir").string()}, &listing), 0) << listing;
  // A .qir archive has no launcher part, so there is no subsystem line at all rather than "other".
  EXPECT_TRUE(values_of(listing, "subsystem").empty()) << listing;
}

TEST(QirpackList, AnUnfilledSlotAnUnmarkedLauncherAndAQirArchive) {
  // The launcher is unmarked and no --clean is passed, so the slot and the marks show their absent
  // forms.
  packed_app p = make_app("list_qir", false);
  fs::path exe = p.dir / "plain.exe", qir = p.dir / "app.qir";
  std::string out;
  ASSERT_EQ(run_qirpack({"-o", exe.string(), "--launcher", (p.dir / "qirl.exe").string(), p.app.string()}, &out), 0)
      << out;
  ASSERT_EQ(run_qirpack({"--archive", "-o", qir.string(), p.app.string()}, &out), 0) << out;
  std::string listing;
  ASSERT_EQ(run_qirpack({"--list", exe.string()}, &listing), 0) << listing;
  EXPECT_EQ(value_of(listing, "clean-slot"), "empty");
  EXPECT_EQ(value_of(listing, "launcher-version"), "none");
  EXPECT_EQ(value_of(listing, "launcher-lua"), "none");
  // The launcher's own record is four zero bytes: no version record that reads.
  EXPECT_EQ(value_of(listing, "version-record"), "none");
  ASSERT_EQ(run_qirpack({"--list", qir.string()}, &listing), 0) << listing;
  EXPECT_EQ(value_of(listing, "format"), "qir archive");
  EXPECT_EQ(value_of(listing, "cache-name"), trailer_name(qir));
  EXPECT_EQ(value_of(listing, "signed"), "no");
  EXPECT_TRUE(values_of(listing, "clean-slot").empty()) << listing;
  EXPECT_TRUE(values_of(listing, "launcher-version").empty()) << listing;
  // A .qir archive starts with its archive, so the offset is 0.
  EXPECT_TRUE(value_of(listing, "archive").ends_with(" bytes at offset 0")) << listing;
  expect_entries(p, qir, listing);
}

TEST(QirpackList, WhatIsNotAPackedFile) {
  packed_app p = make_app("list_refused");
  fs::path exe = p.dir / "app.exe";
  std::string out;
  ASSERT_EQ(run_qirpack({"-o", exe.string(), "--launcher", (p.dir / "qirl.exe").string(), p.app.string()}, &out), 0)
      << out;
  std::vector<uint8_t> spoiled_tag = read_bytes(exe);
  // Changing the last byte spoils the trailer's tag while the trailer is still found, which gives
  // the corrupt-trailer message.
  spoiled_tag.back() = 'x';
  write_bytes(p.dir / "tag.exe", spoiled_tag);
  struct refused_case {
    fs::path file;
    const char* message;
  } cases[] = {
      {p.dir / "qirl.exe", "is not a packed file: no archive trailer"},  // the bare launcher
      {p.app / "main.lua", "is not a packed file: no archive trailer"},
      {p.app / "data/empty.txt", "is not a packed file"},
      {p.dir / "tag.exe", "its trailer is corrupt"},
      {p.dir / "missing.exe", "cannot open"},
  };
  // Each refusal must exit 1, name its reason and print no cache-name line, so no partial listing
  // reaches the output; the empty file checks only the message's common prefix.
  for (const refused_case& c : cases) {
    EXPECT_EQ(run_qirpack({"--list", c.file.string()}, &out), 1) << c.file;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.file << ": " << out;
    EXPECT_EQ(out.find("cache-name:"), std::string::npos) << out;
  }
  // Exit status 2 is a usage error: --list combined with -o, and --list with no file.
  EXPECT_EQ(run_qirpack({"--list", exe.string(), "-o", "x.exe"}, &out), 2);
  EXPECT_NE(out.find("--list reads a file and packs nothing"), std::string::npos) << out;
  EXPECT_EQ(run_qirpack({"--list"}, &out), 2);
}

// The cache-root record as packed, as built, and in a launcher that has none.
TEST(QirpackList, TheCacheRootRecord) {
  packed_app p = make_app("list_cache_root");
  fs::path launcher = p.dir / "qirl.exe", old_launcher = p.dir / "old-qirl.exe";
  // Built by fake_launcher(1, false); the cases below expect it to have no cache-root record,
  // listed as "none" and refused for --cache-root.
  write_bytes(old_launcher, fake_launcher(1, false));
  const std::string root = "{LOCALAPPDATA}\\Vendor App\\%EDITION%";
  struct record_case {
    fs::path launcher;
    std::vector<std::string> options;
    int status;
    const char* listed;  // the cache-root line, or the message of a refusal
  };
  const record_case cases[] = {
      {launcher, {"--cache-root", root}, 0, "{LOCALAPPDATA}\\Vendor App\\%EDITION%"},
      {launcher, {"--cache-root=C:\\x", "--clean"}, 0, "C:\\x"},
      {launcher, {}, 0, "default"},
      {old_launcher, {}, 0, "none"},
      {old_launcher, {"--cache-root", root}, 1, "no cache-root record found; this launcher cannot take --cache-root"},
  };
  for (const record_case& c : cases) {
    fs::path exe = p.dir / "app.exe";
    // Removing the output first lets a refused pack be checked for leaving no file behind.
    fs::remove(exe);
    std::vector<std::string> args = {"-o", exe.string(), "--launcher", c.launcher.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(p.app.string());
    std::string out;
    ASSERT_EQ(run_qirpack(args, &out), c.status) << out;
    if (c.status != 0) {
      EXPECT_NE(out.find(c.listed), std::string::npos) << out;
      EXPECT_FALSE(fs::exists(exe));
      continue;
    }
    std::string listing;
    ASSERT_EQ(run_qirpack({"--list", exe.string()}, &listing), 0) << listing;
    EXPECT_EQ(value_of(listing, "cache-root"), c.listed) << listing;
  }
  fs::path qir = p.dir / "app.qir";
  std::string out;
  ASSERT_EQ(run_qirpack({"--archive", "-o", qir.string(), p.app.string()}, &out), 0) << out;
  ASSERT_EQ(run_qirpack({"--list", qir.string()}, &out), 0) << out;
  // An archive has no launcher part, so there is no cache-root line.
  EXPECT_TRUE(values_of(out, "cache-root").empty()) << out;
}

}  // namespace
