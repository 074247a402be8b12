// stamp_subsystem and seek_subsystem_field on small header fixtures: which check fails
// with which exact message, where the file is left, and which bytes change.
#include "launcher/stamp_subsystem.h"
#include "tests/harness/pe_bytes.h"
#include "tests/harness/scratch.h"

#include <gtest/gtest.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Exact standard error text of each failed check, newline included; whole captures are compared
// against these.
const std::string mz_message = "assertion failed: MZ magic bytes\n";
const std::string pe_message = "assertion failed: PE header\n";
const std::string magic_message = "assertion failed: IMAGE_NT_OPTIONAL_HDR_MAGIC\n";

std::string dir() {
  // Created once per test process and shared by every case, so each case's files carry its name
  // and make wipes a path before reuse.
  static std::string d = scratch_dir("stamp_scratch");
  return d;
}

// Standard error of each call under test is redirected here and read back by stop_capture.
std::string capture_file() { return dir() + "\\stderr.txt"; }

// One header fixture for seek_subsystem_field, named for SCOPED_TRACE and for its scratch file.
struct seek_case {
  const char* name;
  std::string bytes;
  bool ok;              // whether the checks pass
  std::string message;  // expected standard error
};

// Starts from the default fixture and applies one lambda, so each case states only what it
// changes; the lambdas chain assignments with the comma operator.
pe_fixture with(void (*change)(pe_fixture*)) {
  pe_fixture f;
  change(&f);
  return f;
}

std::vector<seek_case> seek_cases() {
  std::string short_dos = make_pe({});
  // 63 bytes is one short of the 64-byte DOS header, which must already fail the MZ check.
  short_dos.resize(63);
  std::string cut_signature = make_pe({});
  cut_signature.resize(0x80 + 25);  // one byte short of signature, file header and magic
  // Passing cases cover both optional header kinds and PE offsets from 64 to 0x1F8; failing ones
  // are grouped by the check that rejects them: MZ, then PE signature and offset bounds, then
  // magic paired with optional header size, where 0x10B passes only with 224.
  return {
      {"pe32_plus", make_pe({}), 1, ""},
      {"pe32", make_pe(with([](pe_fixture* f) { f->magic = 0x10B, f->optional_size = 224; })), 1, ""},
      {"pe_right_after_dos_header", make_pe(with([](pe_fixture* f) { f->pe_at = 64; })), 1, ""},
      {"far_pe_offset", make_pe(with([](pe_fixture* f) { f->pe_at = 0x1F8; })), 1, ""},
      {"no_mz", make_pe(with([](pe_fixture* f) { f->dos_magic = "MX"; })), 0, mz_message},
      {"mz_swapped", make_pe(with([](pe_fixture* f) { f->dos_magic = "ZM"; })), 0, mz_message},
      {"mz_lower_case", make_pe(with([](pe_fixture* f) { f->dos_magic = "mz"; })), 0, mz_message},
      {"dos_header_short", short_dos, 0, mz_message},
      {"empty_file", "", 0, mz_message},
      {"pe_offset_past_end", make_pe(with([](pe_fixture* f) { f->pe_at = 0x10000, f->size = 0x200; })), 0, pe_message},
      {"pe_offset_at_end", make_pe(with([](pe_fixture* f) { f->pe_at = 0x200, f->size = 0x200; })), 0, pe_message},
      {"pe_offset_huge", make_pe(with([](pe_fixture* f) { f->pe_at = 0xFFFFFFF0u, f->size = 0x200; })), 0, pe_message},
      {"pe_header_cut", cut_signature, 0, pe_message},
      {"signature_pe_0_1", make_pe(with([](pe_fixture* f) { f->signature = std::string("PE\0\1", 4); })), 0,
       pe_message},
      {"signature_lower_case", make_pe(with([](pe_fixture* f) { f->signature = std::string("pe\0\0", 4); })), 0,
       pe_message},
      {"signature_ne", make_pe(with([](pe_fixture* f) { f->signature = std::string("NE\0\0", 4); })), 0, pe_message},
      {"pe32_magic_with_pe32_plus_size", make_pe(with([](pe_fixture* f) { f->magic = 0x10B; })), 0, magic_message},
      {"pe32_plus_magic_with_pe32_size", make_pe(with([](pe_fixture* f) { f->optional_size = 224; })), 0,
       magic_message},
      {"rom_magic", make_pe(with([](pe_fixture* f) { f->magic = 0x107, f->optional_size = 224; })), 0, magic_message},
      {"magic_byte_swapped", make_pe(with([](pe_fixture* f) { f->magic = 0x0B02; })), 0, magic_message},
      {"no_optional_header", make_pe(with([](pe_fixture* f) { f->optional_size = 0, f->size = 0x200; })), 0,
       magic_message},
  };
}

TEST(SeekSubsystemField, ChecksInOrderAndLeavesFileAtField) {
  for (const seek_case& c : seek_cases()) {
    SCOPED_TRACE(c.name);
    std::string path = dir() + "\\" + c.name + ".bin";
    ASSERT_TRUE(write_file(path, c.bytes));
    // Binary mode keeps offsets byte-exact, with no newline translation.
    int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    ASSERT_GE(fd, 0);

    stderr_capture capture;
    ASSERT_TRUE(start_capture(&capture, capture_file()));
    // Zero means every check passed.
    bool ok = seek_subsystem_field(fd) == 0;
    int64_t position = _lseeki64(fd, 0, SEEK_CUR);
    std::string err = stop_capture(&capture);
    _close(fd);

    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(err, c.message);
    if (c.ok) {
      // The field sits 92 bytes past the signature: 4 of signature, 20 of file header, then offset
      // 68 of the optional header, for PE32 and PE32+ alike; with the PE offset at 0x1F8 that is
      // 504 + 92 = 596.
      EXPECT_EQ(position, static_cast<int64_t>(get_le32(c.bytes, 60)) + 92);
    }
  }
}

// Reading through the descriptor right after a successful seek gives the field itself.
TEST(SeekSubsystemField, NextReadIsTheSubsystemValue) {
  // A PE32 header with a value whose two bytes differ, so their order shows.
  std::string bytes = make_pe(
      with([](pe_fixture* f) { f->magic = 0x10B, f->optional_size = 224, f->subsystem = 0x1234; }));
  std::string path = dir() + "\\read_after_seek.bin";
  ASSERT_TRUE(write_file(path, bytes));
  int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
  ASSERT_GE(fd, 0);
  // Start from elsewhere: the seek must position absolutely, not from where the file was.
  _lseeki64(fd, 17, SEEK_SET);
  ASSERT_EQ(seek_subsystem_field(fd), 0);
  unsigned char field[2] = {0, 0};
  EXPECT_EQ(_read(fd, field, 2), 2);
  _close(fd);
  // Stored little-endian: 0x1234 reads back as 0x34 then 0x12.
  EXPECT_EQ(field[0], 0x34);
  EXPECT_EQ(field[1], 0x12);
}

enum file_kind { regular, missing, directory };

// Inputs for stamp_subsystem: what to create at the prog and perl paths, the exact standard error
// expected, and whether perl's field should change.
struct stamp_case {
  const char* name;
  file_kind prog_kind;
  std::string prog;
  file_kind perl_kind;
  std::string perl;
  std::string message;
  bool stamped;  // the perl file ends with prog's field at its own L + 92
};

// Takes bytes by value, so the fixture it cuts from stays whole.
std::string truncated(std::string bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

std::vector<stamp_case> stamp_cases() {
  pe_fixture windowed;
  windowed.subsystem = 2;
  std::string win64 = make_pe(windowed);
  std::string win32 = make_pe(with([](pe_fixture* f) { f->magic = 0x10B, f->optional_size = 224, f->subsystem = 2; }));
  // 0xBEEF is no value the checks look at; raw_value_copied expects it copied as it stands.
  std::string raw = make_pe(with([](pe_fixture* f) { f->subsystem = 0xBEEF, f->pe_at = 0x40; }));
  std::string console64 = make_pe({});
  // A PE32 target at offset 0x118, so source and target fields lie at different offsets and a copy
  // to the source's offset would show.
  std::string console32_far = make_pe(
      with([](pe_fixture* f) { f->magic = 0x10B, f->optional_size = 224, f->pe_at = 0x118; }));
  std::string bad_mz = make_pe(with([](pe_fixture* f) {
    // A shortened DOS magic fails the MZ check, and subsystem 2 would make any copy from this file
    // visible in the target.
    f->dos_magic = "M";
    f->subsystem = 2;
  }));
  std::string bad_pe = make_pe(with([](pe_fixture* f) {
    f->signature = "PE";
    f->subsystem = 2;
  }));
  std::string bad_magic = make_pe(with([](pe_fixture* f) {
    f->magic = 0x10B;
    f->subsystem = 2;
  }));
  // PE offset 0x4000 in a file of only 0x300 bytes.
  std::string pe_past_end = make_pe(with([](pe_fixture* f) { f->pe_at = 0x4000, f->size = 0x300; }));
  // In every case where prog fails, perl is a valid console64 and must come out unchanged; in
  // every case where perl fails, prog is a valid win64.
  return {
      {"windowed_into_console", regular, win64, regular, console64, "", true},
      {"pe32_launcher_into_pe32_plus", regular, win32, regular, console64, "", true},
      {"pe32_plus_launcher_into_pe32", regular, win64, regular, console32_far, "", true},
      {"raw_value_copied", regular, raw, regular, console32_far, "", true},
      {"equal_values", regular, console64, regular, console64, "", true},
      {"prog_missing", missing, "", regular, console64, "assertion failed: open my_prog\n", false},
      {"prog_is_directory", directory, "", regular, console64, "assertion failed: open my_prog\n", false},
      {"prog_no_mz", regular, bad_mz, regular, console64, mz_message, false},
      {"prog_bad_signature", regular, bad_pe, regular, console64, pe_message, false},
      {"prog_bad_magic", regular, bad_magic, regular, console64, magic_message, false},
      // Headers pass, but the file ends inside the Subsystem field: silently nothing.
      {"prog_field_cut", regular, truncated(win64, 0x80 + 93), regular, console64, "", false},
      {"perl_missing", regular, win64, missing, "", "assertion failed: open my_perl\n", false},
      {"perl_is_directory", regular, win64, directory, "", "assertion failed: open my_perl\n", false},
      {"perl_no_mz", regular, win64, regular, truncated(console64, 40), mz_message, false},
      {"perl_pe_offset_past_end", regular, win64, regular, pe_past_end, pe_message, false},
      {"perl_pe32_magic_with_240", regular, win64, regular, make_pe(with([](pe_fixture* f) { f->magic = 0x10B; })),
       magic_message, false},
  };
}

// Removes whatever an earlier run left at path, then leaves nothing there for missing, writes
// bytes for regular, or creates an empty directory.
void make(const std::string& path, file_kind kind, const std::string& bytes) {
  wipe(path);
  if (kind == regular) {
    ASSERT_TRUE(write_file(path, bytes));
  }
  if (kind == directory) {
    ASSERT_EQ(_mkdir(path.c_str()), 0);
  }
}

TEST(StampSubsystem, CopiesTheTwoBytesOrReportsWhatFailed) {
  for (const stamp_case& c : stamp_cases()) {
    SCOPED_TRACE(c.name);
    std::string prog = dir() + "\\" + c.name + "_prog.exe";
    std::string perl = dir() + "\\" + c.name + "_perl.exe";
    make(prog, c.prog_kind, c.prog);
    make(perl, c.perl_kind, c.perl);

    stderr_capture capture;
    ASSERT_TRUE(start_capture(&capture, capture_file()));
    stamp_subsystem(prog.c_str(), perl.c_str());
    std::string err = stop_capture(&capture);
    EXPECT_EQ(err, c.message);

    // A missing or directory target has no bytes to compare.
    if (c.perl_kind != regular) continue;
    std::string after;
    ASSERT_TRUE(read_file(perl, &after));
    std::string expected = c.perl;
    // Only the two bytes at perl's own field offset take the two bytes at prog's offset, so a PE32
    // target at 0x118 receives them at 0x118 + 92 = 372.
    if (c.stamped) {
      size_t to = subsystem_offset(c.perl);
      size_t from = subsystem_offset(c.prog);
      expected[to] = c.prog[from];
      expected[to + 1] = c.prog[from + 1];
    }
    // Byte for byte: the field changes when stamped, and nothing else ever does.
    EXPECT_EQ(after, expected);
    std::string prog_after;
    // The source is only read: wherever it exists, its bytes must come back unchanged.
    if (c.prog_kind == regular) {
      ASSERT_TRUE(read_file(prog, &prog_after));
      EXPECT_EQ(prog_after, c.prog);
    }
  }
}

}  // namespace
