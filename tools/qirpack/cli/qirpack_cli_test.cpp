// The built qirpack run on a fake launcher; its output is read back with unzip and
// sha1sum, independently of qirpack's own code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

#include "byte_order/byte_order.h"
#include "pe/pe_checksum.h"
#include "pe/pe_fixture.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// The last 58 bytes of a packed file: a 40-character cache name, a 6-byte marker, a 4-byte
// big-endian length and an 8-byte tag.
struct trailer_view {
  std::string name;
  uint32_t length = 0;
  bool marker = false;
  bool tag = false;
};

trailer_view read_trailer(const std::vector<uint8_t>& file) {
  trailer_view t;
  // A shorter file gives an empty view with both checks false.
  if (file.size() < 58) return t;
  const uint8_t* p = file.data() + file.size() - 58;
  t.name.assign(reinterpret_cast<const char*>(p), 40);
  t.marker = std::memcmp(p + 40, "\0CACHE", 6) == 0;
  // Big-endian: the bytes 00 00 04 16 give 0x416, that is 1046.
  t.length = (static_cast<uint32_t>(p[46]) << 24) | (p[47] << 16) | (p[48] << 8) | p[49];
  t.tag = std::memcmp(p + 50, "\nQIR.pm\n", 8) == 0;
  return t;
}

// Copies the half-open byte range [from, to).
std::vector<uint8_t> range(const std::vector<uint8_t>& b, size_t from, size_t to) {
  return std::vector<uint8_t>(b.begin() + from, b.begin() + to);
}

// The fake launcher's image checksum field: PE32+, its PE header at 0x80.
constexpr size_t checksum_field = 0x80 + 24 + 64;

// Takes a copy and zeroes the four checksum bytes, for comparing files that may differ only in
// their checksum.
std::vector<uint8_t> zero_checksum(std::vector<uint8_t> b) {
  std::memset(&b[checksum_field], 0, 4);
  return b;
}

std::string sha1sum_of(const fs::path& file) {
  std::string out;
  EXPECT_EQ(run_command({"sha1sum", file.string()}, &out), 0) << out;
  // sha1sum prints the 40 hex digits first and then the file name.
  return out.substr(0, 40);
}

// An application tree with a script, a module, binary data and an empty file.
fs::path make_app(const fs::path& dir) {
  // Holds each kind of file the packer handles: a script that requires a module, 5000 random bytes
  // and an empty file.
  fs::path app = dir / "app";
  write_text(app / "main.lua", "local util = require 'lib.util'\nprint(util.greet())\n");
  write_text(app / "lib/util.lua", "return { greet = function() return 'hi' end }\n");
  std::vector<uint8_t> noise(5000);
  // Seeded with 1, so the noise, and with it the packed bytes, are the same in every run.
  std::mt19937 rng(1);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  write_bytes(app / "data/noise.bin", noise);
  write_text(app / "data/empty.txt", "");
  return app;
}

// In name order, the order in which the tests expect the archive to list them.
const std::vector<std::string> app_names = {"data/empty.txt", "data/noise.bin", "lib/util.lua", "main.lua"};

// Splits on '\n' with no entry for a final newline: "a\nb\n" gives a and b, "a\n\nb" keeps the
// empty middle line, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(QirpackCli, PackedExecutableIsLauncherArchiveTrailer) {
  fs::path dir = fresh_test_dir("cli_layout");
  fs::path app = make_app(dir);
  std::vector<uint8_t> launcher = fake_launcher();
  write_bytes(dir / "qirl.exe", launcher);
  fs::path exe = dir / "out/app.exe";
  fs::create_directories(exe.parent_path());

  std::string out;
  ASSERT_EQ(run_qirpack({"-o", exe.string(), "--launcher", (dir / "qirl.exe").string(), app.string()}, &out), 0) << out;
  std::vector<uint8_t> file = read_bytes(exe);
  // Beyond the launcher there must be the 58 trailer bytes and more, for the archive.
  ASSERT_GT(file.size(), launcher.size() + 58);
  // The launcher's bytes as they were, the unfilled slot's included, but for the image
  // checksum, which is the whole packed file's.
  EXPECT_EQ(zero_checksum(range(file, 0, launcher.size())), launcher);
  // The checksum is computed over the whole packed file, so it must match pe_image_checksum, and
  // it may not be zero.
  EXPECT_EQ(load_le32(&file[checksum_field]), pe_image_checksum(file, checksum_field));
  EXPECT_NE(load_le32(&file[checksum_field]), 0u);

  // The length counts from the first appended byte to the end of the marker, so the 12 bytes of
  // length and tag follow it: a 1000-byte archive gives 1000 + 40 + 6 = 1046.
  trailer_view t = read_trailer(file);
  EXPECT_TRUE(t.marker);
  EXPECT_TRUE(t.tag);
  // The length field leads a reader to the first appended byte: the launcher's end.
  EXPECT_EQ(file.size() - 12 - t.length, launcher.size());

  // The cache name is the SHA-1 of launcher and archive, as sha1sum computes it, with
  // the checksum field zero (the checksum covers the trailer, and so the name).
  write_bytes(dir / "no_trailer.bin", zero_checksum(range(file, 0, file.size() - 58)));
  // The name covers everything before the trailer with the checksum zeroed, while the whole file
  // hashes to something else.
  EXPECT_EQ(t.name, sha1sum_of(dir / "no_trailer.bin"));
  EXPECT_NE(t.name, sha1sum_of(exe));
  // The 4 files are the four app_names, and the summary quotes the same cache name.
  EXPECT_NE(out.find("4 files, 0 native modules, cache name " + t.name), std::string::npos) << out;

  // The archive cut out of the file is a zip of its own: it lists, tests and extracts.
  fs::path zip = dir / "cut.zip";
  // Between the launcher and the trailer lies the zip alone.
  write_bytes(zip, range(file, launcher.size(), file.size() - 58));
  // -Z1 lists one name per line.
  ASSERT_EQ(run_command({"unzip", "-Z1", zip.string()}, &out), 0) << out;
  EXPECT_EQ(lines_of(out), app_names);
  ASSERT_EQ(run_command({"unzip", "-tq", zip.string()}, &out), 0) << out;
  ASSERT_EQ(run_command({"unzip", "-q", "-d", (dir / "extracted").string(), zip.string()}, &out), 0) << out;
  for (const std::string& name : app_names)
    EXPECT_EQ(read_bytes(dir / "extracted" / name), read_bytes(app / name)) << name;

  // With the trailer still behind it, unzip reads it without complaint.
  write_bytes(dir / "with_trailer.zip", range(file, launcher.size(), file.size()));
  EXPECT_EQ(run_command({"unzip", "-tq", (dir / "with_trailer.zip").string()}, &out), 0) << out;
  // The whole executable reads too; unzip warns (status 1) about the launcher in front.
  int whole = run_command({"unzip", "-t", exe.string()}, &out);
  // Status 1 is a warning, so 0 and 1 both pass as long as the test finds no errors.
  EXPECT_TRUE(whole == 0 || whole == 1) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

  struct stat st;
  ASSERT_EQ(stat(exe.c_str(), &st), 0);
  // The output is made executable for its owner.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Only the output is left in its folder, with no temporary file beside it.
  EXPECT_EQ(names_in(exe.parent_path()), std::vector<std::string>{"app.exe"});
}

TEST(QirpackCli, QirArchiveIsZipAndTrailerOnly) {
  fs::path dir = fresh_test_dir("cli_archive");
  fs::path app = make_app(dir);
  fs::path qir = dir / "app.qir";
  std::string out;
  // --archive writes the zip and the trailer without a launcher, so no --launcher is given.
  ASSERT_EQ(run_qirpack({"--archive", "-o", qir.string(), app.string()}, &out), 0) << out;
  std::vector<uint8_t> file = read_bytes(qir);
  trailer_view t = read_trailer(file);
  EXPECT_TRUE(t.marker);
  EXPECT_TRUE(t.tag);
  EXPECT_EQ(file.size() - 12, t.length);  // the appended data starts at offset 0
  write_bytes(dir / "archive.zip", range(file, 0, file.size() - 58));
  EXPECT_EQ(t.name, sha1sum_of(dir / "archive.zip"));
  // unzip reads the .qir directly, trailer and all.
  EXPECT_EQ(run_command({"unzip", "-tq", qir.string()}, &out), 0) << out;
  ASSERT_EQ(run_command({"unzip", "-Z1", (dir / "archive.zip").string()}, &out), 0) << out;
  EXPECT_EQ(lines_of(out), app_names);
  // The archive is the same bytes as the one inside a packed executable.
  std::vector<uint8_t> launcher = fake_launcher();
  write_bytes(dir / "qirl.exe", launcher);
  ASSERT_EQ(run_qirpack({"-o", (dir / "app.exe").string(), "--launcher", (dir / "qirl.exe").string(), app.string()},
                        &out),
            0)
      << out;
  std::vector<uint8_t> exe = read_bytes(dir / "app.exe");
  // The archive part is byte for byte the .qir's, so the archive does not depend on the launcher.
  EXPECT_EQ(range(exe, launcher.size(), exe.size() - 58), range(file, 0, file.size() - 58));
}

TEST(QirpackCli, RepackingGivesTheSameBytes) {
  fs::path dir = fresh_test_dir("cli_reproducible");
  fs::path app = make_app(dir);
  write_bytes(dir / "qirl.exe", fake_launcher());
  write_text(dir / "extra/a.lua", "a");
  write_text(dir / "extra/b.lua", "b");
  // Packs the given inputs with the launcher from fake_launcher and returns the output's bytes.
  auto pack_to = [&](const std::string& name, const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"-o", (dir / name).string(), "--launcher", (dir / "qirl.exe").string()};
    args.insert(args.end(), inputs.begin(), inputs.end());
    std::string out;
    EXPECT_EQ(run_qirpack(args, &out), 0) << out;
    return read_bytes(dir / name);
  };
  std::string a = (dir / "extra/a.lua").string(), b = (dir / "extra/b.lua").string();
  std::vector<uint8_t> first = pack_to("one.exe", {app.string(), a, b});
  // Later time stamps and another argument order change nothing.
  for (const std::string& name : app_names)
    fs::last_write_time(app / name, fs::file_time_type::clock::now() + std::chrono::hours(50));
  // Inputs in reverse order, after the time stamps moved 50 hours ahead: the bytes must not
  // change, so neither time stamps nor argument order may reach the archive.
  std::vector<uint8_t> second = pack_to("two.exe", {b, a, app.string()});
  EXPECT_EQ(first, second);
  // One changed byte gives another cache name.
  write_text(dir / "extra/b.lua", "c");
  std::vector<uint8_t> third = pack_to("three.exe", {app.string(), a, b});
  // Only the cache names are compared, since the name is a hash of the packed contents.
  EXPECT_NE(read_trailer(third).name, read_trailer(first).name);
}

TEST(QirpackCli, CleanFillsTheSlotAndNothingElse) {
  fs::path dir = fresh_test_dir("cli_clean");
  fs::path app = make_app(dir);
  std::vector<uint8_t> launcher = fake_launcher();
  write_bytes(dir / "qirl.exe", launcher);
  std::string out;
  ASSERT_EQ(run_qirpack({"-o", (dir / "plain.exe").string(), "--launcher", (dir / "qirl.exe").string(), app.string()},
                        &out),
            0)
      << out;
  // The unfilled pack that every filled one is compared with.
  std::vector<uint8_t> plain = read_bytes(dir / "plain.exe");

  struct clean_case {
    std::string option;
    std::string field;
  };
  // The field is 15 characters: QIR_CLEAN= and a value of up to 5, padded with spaces. A bare
  // --clean means 1.
  const clean_case cases[] = {
      {"--clean", "QIR_CLEAN=1    "},
      {"--clean=1", "QIR_CLEAN=1    "},
      {"--clean=0", "QIR_CLEAN=0    "},
      {"--clean=ab_de", "QIR_CLEAN=ab_de"},
  };
  for (const clean_case& c : cases) {
    SCOPED_TRACE(c.option);
    fs::path exe = dir / "clean.exe";
    ASSERT_EQ(run_qirpack({"-o", exe.string(), c.option, "--launcher", (dir / "qirl.exe").string(), app.string()},
                          &out),
              0)
        << out;
    std::vector<uint8_t> file = read_bytes(exe);
    // Filling the slot changes no size.
    ASSERT_EQ(file.size(), plain.size());
    std::vector<uint8_t> slot = slot_bytes(c.field);
    // The 34 bytes at the launcher's slot must be what slot_bytes makes of the field.
    EXPECT_EQ(range(file, fake_slot_offset, fake_slot_offset + 34), slot);
    // Apart from the slot, the cache name and the checksum, the file is the unfilled one.
    std::vector<uint8_t> expected = plain;
    std::memcpy(&expected[fake_slot_offset], slot.data(), slot.size());
    // The 40-byte cache name starts 58 bytes before the end.
    std::memcpy(&expected[expected.size() - 58], &file[file.size() - 58], 40);
    std::memcpy(&expected[checksum_field], &file[checksum_field], 4);
    EXPECT_EQ(load_le32(&file[checksum_field]), pe_image_checksum(file, checksum_field));
    EXPECT_EQ(file, expected);
    // The slot is among the hashed bytes, so the cache name changes.
    EXPECT_NE(read_trailer(file).name, read_trailer(plain).name);
  }

  fs::path six = dir / "six.exe";
  // Six characters do not fit the field: a usage error with status 2, and no output.
  EXPECT_EQ(run_qirpack({"-o", six.string(), "--clean=abcdef", "--launcher", (dir / "qirl.exe").string(), app.string()},
                        &out),
            2);
  EXPECT_NE(out.find("1 to 5 characters"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(six));
}

TEST(QirpackCli, CacheRootFillsTheRecordAndNothingElse) {
  fs::path dir = fresh_test_dir("cli_cache_root");
  fs::path app = make_app(dir);
  write_bytes(dir / "qirl.exe", fake_launcher());
  std::string out;
  ASSERT_EQ(run_qirpack({"-o", (dir / "plain.exe").string(), "--launcher", (dir / "qirl.exe").string(), app.string()},
                        &out),
            0)
      << out;
  std::vector<uint8_t> plain = read_bytes(dir / "plain.exe");
  // The root holds a non-ASCII letter as UTF-8 and a %EDITION% placeholder. The literal is split
  // because a hex escape would otherwise swallow the hex digit d that follows it.
  const std::string root = "{PROGRAMDATA}\\Example \xc3\xa9"
                           "diteur\\%EDITION%";
  fs::path exe = dir / "rooted.exe";
  ASSERT_EQ(run_qirpack({"-o", exe.string(), "--cache-root", root, "--launcher", (dir / "qirl.exe").string(),
                         app.string()},
                        &out),
            0)
      << out;
  std::vector<uint8_t> file = read_bytes(exe);
  ASSERT_EQ(file.size(), plain.size());
  // The record is 256 bytes: the 18-byte marker, the root's bytes, then zeros.
  std::vector<uint8_t> record(256, 0);
  std::memcpy(record.data(), "__QIR_CACHE_ROOT__", 18);
  std::memcpy(record.data() + 18, root.data(), root.size());
  EXPECT_EQ(range(file, fake_cache_root_offset, fake_cache_root_offset + 256), record);
  // Apart from the record, the cache name and the checksum, the file is the unfilled one:
  // another root is another cache.
  std::vector<uint8_t> expected = plain;
  std::memcpy(&expected[fake_cache_root_offset], record.data(), record.size());
  std::memcpy(&expected[expected.size() - 58], &file[file.size() - 58], 40);
  std::memcpy(&expected[checksum_field], &file[checksum_field], 4);
  EXPECT_EQ(load_le32(&file[checksum_field]), pe_image_checksum(file, checksum_field));
  EXPECT_EQ(file, expected);
  // The record is hashed too, so another root gives another cache name.
  EXPECT_NE(read_trailer(file).name, read_trailer(plain).name);
}

TEST(QirpackCli, FailedPacksLeaveTheOutputNameAlone) {
  fs::path dir = fresh_test_dir("cli_refuse");
  fs::path app = make_app(dir);
  write_bytes(dir / "good.exe", fake_launcher());
  // With its first byte changed, the launcher is no longer read as a Windows executable.
  std::vector<uint8_t> not_pe = fake_launcher();
  not_pe[0] = 'X';
  write_bytes(dir / "not_pe.exe", not_pe);
  // The argument of fake_launcher sets the number of clean slots, here none and two.
  write_bytes(dir / "no_slot.exe", fake_launcher(0));
  write_bytes(dir / "two_slots.exe", fake_launcher(2));
  std::string out;
  // A packed output, later given as the launcher to test a launcher that is already packed.
  ASSERT_EQ(run_qirpack({"-o", (dir / "packed.exe").string(), "--launcher", (dir / "good.exe").string(), app.string()},
                        &out),
            0)
      << out;
  // Inputs that would never end or escape: a link back up into the directory, a name
  // Windows reads as "..\".
  write_text(dir / "linked/main.lua", "m");
  // linked/up points back at linked, so walking it would never end.
  fs::create_directory_symlink("..", dir / "linked/up");
  write_text(dir / "dotdot/main.lua", "m");
  // On Linux the backslashes are part of one file name.
  write_text(dir / "dotdot/..\\..\\evil.lua", "e");
  write_text(dir / "no_main/app.lua", "print 'the script is not named main.lua'");
  fs::path out_dir = dir / "out";

  struct refuse_case {
    const char* what;
    std::string launcher;
    std::string input;
    const char* reason;
    // An extra input argument, given only in the read error case.
    std::string more_input = "";
  };
  // Each case must fail with status 1, keep the previous app.exe and leave nothing else in the
  // folder.
  const refuse_case cases[] = {
      {"not PE", (dir / "not_pe.exe").string(), app.string(), "not a Windows executable"},
      {"no slot", (dir / "no_slot.exe").string(), app.string(), "no clean slot"},
      {"two slots", (dir / "two_slots.exe").string(), app.string(), "2 candidate clean slots"},
      {"packed", (dir / "packed.exe").string(), app.string(), "already carries"},
      {"missing launcher", (dir / "none.exe").string(), app.string(), "cannot open"},
      {"link cycle", (dir / "good.exe").string(), (dir / "linked").string(), "linked/up: symbolic link leads into"},
      {"dotdot", (dir / "good.exe").string(), (dir / "dotdot").string(), "unsafe archive name"},
      {"no main.lua", (dir / "good.exe").string(), (dir / "no_main").string(),
       "no main.lua at the root of the archive"},
      // Found regular but unreadable: the failure comes after the output is staged.
      {"read error", (dir / "good.exe").string(), app.string(), "cannot read", "/proc/self/mem=data/mem.bin"},
  };
  for (const refuse_case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_dir);
    // An existing output with known content, to show that a failed pack keeps it.
    write_text(out_dir / "app.exe", "previous");
    std::vector<std::string> args{"-o", (out_dir / "app.exe").string(), "--launcher", c.launcher, c.input};
    if (!c.more_input.empty()) args.push_back(c.more_input);
    EXPECT_EQ(run_qirpack(args, &out), 1);
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(read_bytes(out_dir / "app.exe"), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'}));
    EXPECT_EQ(names_in(out_dir), std::vector<std::string>{"app.exe"});  // no temporary left
  }
  // A missing output directory is reported, not created.
  EXPECT_EQ(run_qirpack({"-o", (dir / "nodir/app.exe").string(), "--launcher", (dir / "good.exe").string(),
                         app.string()},
                        &out),
            1);
  EXPECT_NE(out.find("cannot create a temporary file"), std::string::npos) << out;
  // A failed pack must not create the output's folder.
  EXPECT_FALSE(fs::exists(dir / "nodir"));
}

TEST(QirpackCli, DefaultLauncherIsQirlBesideTheTool) {
  fs::path dir = fresh_test_dir("cli_default");
  fs::path app = make_app(dir);
  fs::path tool = dir / "bin/qirpack";
  fs::create_directories(tool.parent_path());
  // A copy of the built tool, so that "beside the tool" means dir/bin.
  fs::copy_file(QIRPACK_EXE, tool);
  std::string out;
  // With no --launcher and no qirl.exe beside the tool, the pack fails with status 1.
  EXPECT_EQ(run_command({tool.string(), "-o", (dir / "a.exe").string(), app.string()}, &out), 1);
  EXPECT_NE(out.find("no launcher given"), std::string::npos) << out;
  std::vector<uint8_t> launcher = fake_launcher();
  write_bytes(dir / "bin/qirl.exe", launcher);
  ASSERT_EQ(run_command({tool.string(), "-o", (dir / "a.exe").string(), app.string()}, &out), 0) << out;
  // Once qirl.exe lies beside the tool, it is the launcher used.
  EXPECT_EQ(zero_checksum(range(read_bytes(dir / "a.exe"), 0, launcher.size())), launcher);
}

TEST(QirpackCli, DefaultLauncherOfAnInstallationIsInShareQir) {
  fs::path dir = fresh_test_dir("cli_installed");
  fs::path app = make_app(dir);
  fs::path tool = dir / "prefix/bin/qirpack";
  fs::create_directories(tool.parent_path());
  fs::copy_file(QIRPACK_EXE, tool);
  std::vector<uint8_t> launcher = fake_launcher();
  // The installation layout: prefix/bin for the tool and prefix/share/qir for the launcher.
  write_bytes(dir / "prefix/share/qir/qirl.exe", launcher);
  std::string out;
  ASSERT_EQ(run_command({tool.string(), "-o", (dir / "a.exe").string(), app.string()}, &out), 0) << out;
  EXPECT_EQ(zero_checksum(range(read_bytes(dir / "a.exe"), 0, launcher.size())), launcher);
}

// What comes with the tool is found by one rule, in every layout: beside the running
// qirpack (a flat folder), else in ../share/qir from it (an installation).
TEST(QirpackCli, ShippedModulesAreFoundByTheLaunchersRule) {
  struct layout {
    const char* tool;
    const char* data;  // where qirl.exe and lua/5.4 go
  };
  for (const layout& l : {layout{"flat/qirpack", "flat"}, layout{"prefix/bin/qirpack", "prefix/share/qir"}}) {
    // The first letter of the data folder, f or p, keeps the two layouts' test folders apart.
    fs::path dir = fresh_test_dir(std::string("cli_layout_") + l.data[0]);
    write_text(dir / "app/main.lua", "print(require 'shipmod')\n");
    fs::path tool = dir / l.tool;
    fs::create_directories(tool.parent_path());
    fs::copy_file(QIRPACK_EXE, tool);
    std::vector<uint8_t> launcher = fake_launcher();
    write_bytes(dir / l.data / "qirl.exe", launcher);
    write_text(dir / l.data / "lua/5.4/shipmod.lua", "return 'shipped'\n");
    std::string out;
    // Empty --path and --cpath leave only the shipped lua/5.4 folder to search.
    ASSERT_EQ(run_command({tool.string(), "-o", (dir / "a.exe").string(), "--path", "", "--cpath", "",
                           (dir / "app/main.lua").string()},
                          &out),
              0)
        << l.tool << ": " << out;
    // The summary names the folder the module came from and marks it as shipped.
    EXPECT_NE(out.find("1 module found (1 in " + (dir / l.data / "lua/5.4").string() + " (shipped))"),
              std::string::npos)
        << l.tool << ": " << out;
    EXPECT_EQ(zero_checksum(range(read_bytes(dir / "a.exe"), 0, launcher.size())), launcher) << l.tool;
  }
}

// --no-error-box: the empty entry the host looks for, in an executable and in a .qir
// archive, and one entry when the inputs give it too.
TEST(QirpackCli, NoErrorBoxAddsTheEntryTheHostLooksFor) {
  fs::path dir = fresh_test_dir("cli_no_error_box");
  fs::path app = make_app(dir);
  write_bytes(dir / "qirl.exe", fake_launcher());
  // An input that is itself the entry, for the case that gives the entry twice.
  write_text(dir / "given/qir-no-error-box", "");
  std::vector<std::string> with_entry = app_names;
  with_entry.push_back("qir-no-error-box");
  struct pack_case {
    std::vector<std::string> args;
    fs::path output;
  };
  // One executable, one archive, and one archive whose inputs already hold the entry.
  const pack_case cases[] = {
      {{"-o", (dir / "a.exe").string(), "--launcher", (dir / "qirl.exe").string(), "--no-error-box", app.string()},
       dir / "a.exe"},
      {{"--archive", "-o", (dir / "a.qir").string(), "--no-error-box", app.string()}, dir / "a.qir"},
      {{"--archive", "-o", (dir / "b.qir").string(), "--no-error-box", app.string(),
        (dir / "given/qir-no-error-box").string()},
       dir / "b.qir"},
  };
  for (const pack_case& c : cases) {
    std::string out;
    ASSERT_EQ(run_qirpack(c.args, &out), 0) << out;
    // unzip warns of the launcher in front of the archive (status 1).
    ASSERT_LE(run_command({"unzip", "-Z1", c.output.string()}, &out), 1) << out;
    std::vector<std::string> names;
    for (const std::string& line : lines_of(out))
      if (!line.empty() && line[0] != ' ' && line.rfind("warning", 0) != 0) names.push_back(line);
    // The entry appears once, even when the inputs give it too.
    EXPECT_EQ(names, with_entry) << c.args[0];
    ASSERT_EQ(run_qirpack({"--list", c.output.string()}, &out), 0) << out;
    // --list shows the entry as empty and stored: size 0, packed size 0 and CRC 0.
    EXPECT_NE(out.find("\nentry:          0          0 stored  00000000 qir-no-error-box\n"), std::string::npos) << out;
  }
}

// The search as a user meets it: the summary, one note per name not found, --module and
// --exclude-module, and the same bytes from the same inputs.
TEST(QirpackCli, PacksTheModulesItFinds) {
  fs::path dir = fresh_test_dir("cli_modules");
  write_bytes(dir / "good.exe", fake_launcher());
  // main.lua requires mod, which requires helper. gone is required inside pcall and exists
  // nowhere. deep.init_style is found through the ?/init.lua template.
  write_text(dir / "app/main.lua", "local m = require 'mod'\nlocal ok = pcall(function() return require 'gone' end)\n"
                                   "local d = require 'deep.init_style'\n");
  write_text(dir / "tree/mod.lua", "return require('helper')");
  write_text(dir / "tree/helper.lua", "return 1");
  write_text(dir / "tree/deep/init_style/init.lua", "return 2");
  write_text(dir / "tree/byname.lua", "return 3");
  // Two templates joined by ';', both in tree.
  std::string templates = (dir / "tree/?.lua").string() + ";" + (dir / "tree/?/init.lua").string();
  auto pack_to = [&](const std::string& name, std::vector<std::string> extra, std::string* out) {
    std::vector<std::string> args = {"-o",         (dir / name).string(),
                                     "--launcher", (dir / "good.exe").string(),
                                     "--path",     templates,
                                     "--cpath",    ""};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back((dir / "app/main.lua").string());
    return run_qirpack(args, out);
  };
  std::string out;
  ASSERT_EQ(pack_to("a.exe", {"--module", "byname"}, &out), 0) << out;
  // The 5 files are main.lua and the four modules mod, helper, deep.init_style and byname, the
  // last given with --module.
  EXPECT_NE(out.find("5 files, 0 native modules, cache name "), std::string::npos) << out;
  EXPECT_NE(out.find("; 4 modules found (4 in " + (dir / "tree").string() + ")\n"), std::string::npos) << out;
  // A missing module gives a note naming the file and line of its require, and the pack still
  // succeeds.
  EXPECT_NE(out.find("qirpack: note: module 'gone' not found (required by main.lua:2); not "
                     "packed\n"),
            std::string::npos)
      << out;
  // unzip warns (status 1) about the launcher in front of the archive.
  int listed = run_command({"unzip", "-Z1", (dir / "a.exe").string()}, &out);
  ASSERT_TRUE(listed == 0 || listed == 1) << out;
  std::vector<std::string> names;
  for (const std::string& line : lines_of(out))
    if (line.size() > 4 && line.substr(line.size() - 4) == ".lua") names.push_back(line);
  EXPECT_EQ(names,
            (std::vector<std::string>{"byname.lua", "deep/init_style/init.lua", "helper.lua", "main.lua", "mod.lua"}));
  ASSERT_EQ(pack_to("b.exe", {"--module", "byname"}, &out), 0) << out;
  // The same inputs give the same bytes.
  EXPECT_EQ(read_bytes(dir / "a.exe"), read_bytes(dir / "b.exe"));

  // Excluding mod also leaves helper unreached, so only deep.init_style is found; excluding gone
  // silences its note.
  ASSERT_EQ(pack_to("c.exe", {"--exclude-module", "mod", "--exclude-module", "gone"}, &out), 0) << out;
  EXPECT_NE(out.find("; 1 module found"), std::string::npos) << out;
  EXPECT_EQ(out.find("note:"), std::string::npos) << out;
  // A module asked for with --module but not found fails the pack with status 1 and writes
  // nothing.
  EXPECT_EQ(pack_to("d.exe", {"--module", "nowhere"}, &out), 1);
  EXPECT_NE(out.find("module 'nowhere' given with --module not found"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(dir / "d.exe"));
  // Asking for a module and excluding it too is a usage error, with status 2.
  EXPECT_EQ(pack_to("e.exe", {"--module", "x", "--exclude-module", "x"}, &out), 2);
}

// A native module found through --cpath brings the DLL it imports, declared for the
// host; one it imports but that is nowhere is a note, and a system DLL is not packed
// even when a file of its name lies in the cpath's folder.
TEST(QirpackCli, PacksTheDllsAFoundModuleImports) {
  fs::path dir = fresh_test_dir("cli_module_deps");
  write_text(dir / "app/main.lua", "local zip = require 'zip'\n");
  // fixture_dll_importing builds a DLL whose import table names the listed DLLs.
  write_bytes(dir / "c/zip.dll", fixture_dll_importing({"libzip.dll", "lua54.dll", "KERNEL32.dll", "absent.dll"}));
  write_bytes(dir / "c/libzip.dll", fixture_dll_importing({"msvcrt.dll"}));
  // A file named like a system DLL, which must still not be packed.
  write_bytes(dir / "c/kernel32.dll", fixture_dll_importing({}));
  fs::path out_file = dir / "app.qir";
  std::string out;
  ASSERT_EQ(run_qirpack({"--archive", "-o", out_file.string(), "--path", "", "--cpath", (dir / "c/?.dll").string(),
                         (dir / "app").string()},
                        &out),
            0)
      << out;
  // The 4 files are main.lua, zip.dll, lib/libzip.dll and qir-deps.txt.
  EXPECT_NE(out.find("4 files, 1 native module, cache name "), std::string::npos) << out;
  EXPECT_NE(out.find("qirpack: note: native module zip.dll imports absent.dll, found neither "
                     "beside it nor in the cpath's folders; not packed (the system may provide "
                     "it)\n"),
            std::string::npos)
      << out;
  // kernel32 appears in no note and in no summary line.
  EXPECT_EQ(out.find("kernel32"), std::string::npos) << out;
  ASSERT_EQ(run_command({"unzip", "-Z1", out_file.string()}, &out), 0) << out;
  // The imported DLL goes under lib/ and the module stays at the root.
  EXPECT_EQ(lines_of(out), (std::vector<std::string>{"lib/libzip.dll", "main.lua", "qir-deps.txt", "zip.dll"}));
  ASSERT_EQ(run_command({"unzip", "-p", out_file.string(), "qir-deps.txt"}, &out), 0) << out;
  // qir-deps.txt lists the packed DLLs for the host under a comment line.
  EXPECT_EQ(out, "# DLLs the native modules import\nlib/libzip.dll\n");
  ASSERT_EQ(run_command({"unzip", "-p", out_file.string(), "lib/libzip.dll"}, &out), 0);
  // The DLL is packed unchanged.
  EXPECT_EQ(bytes_of(out), read_bytes(dir / "c/libzip.dll"));
}

// Recording runs: the program's own output goes through and its status is reported with
// its command line, which quotes a path with a space; the modules each run loaded are
// packed, and --list names them; an interpreter that cannot be started fails the pack.
TEST(QirpackCli, RecordsWhatEachRunLoads) {
  fs::path dir = fresh_test_dir("cli_record");
  // The script requires the module named by its first argument and then exits with 7; a non-zero
  // status does not fail the pack. The folder name holds a space, to test the quoting.
  write_text(dir / "my app/main.lua", "local name = ...\nprint('loading ' .. name)\nrequire(name)\nos.exit(7)\n");
  write_text(dir / "tree/plug/one.lua", "return require 'plug.helper'");
  write_text(dir / "tree/plug/helper.lua", "return 1");
  write_text(dir / "tree/plug/two.lua", "return 2");
  fs::path out_file = dir / "app.qir";
  std::string main_file = (dir / "my app/main.lua").string();
  // Two runs, each one --record -- followed by its arguments.
  std::vector<std::string> args = {"--archive",
                                   "-o",
                                   out_file.string(),
                                   "--path",
                                   (dir / "tree/?.lua").string(),
                                   "--cpath",
                                   "",
                                   main_file,
                                   "--record",
                                   "--",
                                   "plug.one",
                                   "--record",
                                   "--",
                                   "plug.two"};
  std::string out;
  ASSERT_EQ(run_qirpack(args, &out), 0) << out;
  // plug.one loads itself and plug.helper, plug.two only itself: 3 recorded entries in all.
  for (const std::string& text :
       {std::string("loading plug.one\n"), std::string("loading plug.two\n"),
        "qirpack: recording run 1 (lua5.4 '" + main_file + "' plug.one): exit status 7, 2 modules loaded\n",
        "qirpack: recording run 2 (lua5.4 '" + main_file + "' plug.two): exit status 7, 1 module loaded\n",
        std::string("  recorded: 3 entries added (plug/helper.lua, plug/one.lua, plug/two.lua)\n")})
    EXPECT_NE(out.find(text), std::string::npos) << text << " in:\n" << out;
  EXPECT_NE(out.find("qirpack: recording with /"), std::string::npos) << out;
  // Without --lua, lua5.4 is found on PATH.
  EXPECT_NE(out.find("/lua5.4 (on PATH)\n"), std::string::npos) << out;
  ASSERT_EQ(run_qirpack({"--list", out_file.string()}, &out), 0) << out;
  std::vector<std::string> origins;
  for (const std::string& line : lines_of(out))
    if (line.rfind("origin: ", 0) == 0) origins.push_back(line);
  // Each recorded entry has an origin line in the --list output.
  EXPECT_EQ(origins, (std::vector<std::string>{"origin: recorded plug/helper.lua", "origin: recorded plug/one.lua",
                                               "origin: recorded plug/two.lua"}));

  // A --lua path that does not exist makes the pack fail with status 1, and the message names the
  // path.
  args.insert(args.begin(), {"--lua", (dir / "no-such-lua").string()});
  EXPECT_EQ(run_qirpack(args, &out), 1);
  EXPECT_NE(out.find("qirpack: recording with " + (dir / "no-such-lua").string() + " (--lua)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("cannot run " + (dir / "no-such-lua").string()), std::string::npos) << out;

  // Without --lua and without lua5.4 on PATH, the pack says where it looked.
  args.erase(args.begin(), args.begin() + 2);
  const char* path = std::getenv("PATH");
  std::string saved = path ? path : "";
  // PATH holds only tree, which has no lua5.4, and it is restored before any expectation runs.
  setenv("PATH", (dir / "tree").c_str(), 1);
  int status = run_qirpack(args, &out);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("qirpack: no Lua interpreter for --record: no --lua PATH given, and no lua5.4 on PATH\n"),
            std::string::npos)
      << out;
}

TEST(QirpackCli, HelpAndUsageErrors) {
  std::string out;
  EXPECT_EQ(run_qirpack({"--help"}, &out), 0);
  EXPECT_EQ(out.rfind("usage: qirpack", 0), 0u) << out;
  EXPECT_NE(out.find("--archive"), std::string::npos);
  // No arguments at all means no output file, which is a usage error.
  EXPECT_EQ(run_qirpack({}, &out), 2);
  EXPECT_NE(out.find("no output file"), std::string::npos) << out;
  // An unknown option is a usage error too, with status 2.
  EXPECT_EQ(run_qirpack({"-o", "x.exe", "--frobnicate", "d"}, &out), 2);
  EXPECT_NE(out.find("unknown option --frobnicate"), std::string::npos) << out;
}

}  // namespace
