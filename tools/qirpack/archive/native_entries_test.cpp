/*
 * Exercises the native-entry checks on synthetic image heads. pe_head builds a 0x200-byte buffer
 * with just the fields check_dll_image reads. The first test varies machine, flags and magic,
 * truncates the buffer and moves the PE offset. The second test writes real files into a fresh
 * directory and feeds check_native_entries entry lists that gain a dependency list, break it,
 * restore it, and then add a 32-bit DLL.
 */
#include "tools/qirpack/archive/native_entries.h"

#include <gtest/gtest.h>

#include "byte_order/byte_order.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// The first bytes of a PE image: MZ, the PE header at 0x80, a file header and the
// optional header's magic.
std::vector<uint8_t> pe_head(uint16_t machine, uint16_t characteristics, uint16_t magic) {
  std::vector<uint8_t> b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  // Only the low byte of the 32-bit PE offset at 0x3c is set; the other three stay zero, so the
  // offset is 0x80.
  b[0x3c] = 0x80;
  b[0x80] = 'P';
  b[0x81] = 'E';
  // The file header follows the 4-byte signature at 0x84. Its characteristics field sits 18 bytes
  // in, and the optional header's magic comes right after the 20-byte file header, at 0x84 + 20 =
  // 0x98.
  put16(b, 0x84, machine);
  put16(b, 0x84 + 18, characteristics);
  put16(b, 0x98, magic);
  return b;
}

const uint16_t dll_flags = 0x2022;  // DLL, large-address aware, executable image

TEST(NativeEntries, AcceptsOnlyX64Dlls) {
  // Kept whole so that the truncation cases can cut it.
  const std::vector<uint8_t> good = pe_head(0x8664, dll_flags, 0x20b);
  struct {
    std::vector<uint8_t> bytes;
    const char* why;  // nullptr: accepted
  } cases[] = {
      {pe_head(0x8664, dll_flags, 0x20b), nullptr},
      {pe_head(0x14c, dll_flags, 0x10b), "a 32-bit x86 image, not x64"},
      {pe_head(0xaa64, dll_flags, 0x20b), "a 64-bit ARM image, not x64"},
      {pe_head(0x8664, dll_flags, 0x10b), "not an x64 image (machine 0x8664, optional header 0x10b)"},
      {pe_head(0x8664, 0x0022, 0x20b), "an x64 program, not a DLL"},
      {std::vector<uint8_t>(good.begin(), good.begin() + 0x90), "no PE header"},
      {std::vector<uint8_t>{'M', 'Z'}, "no MZ header"},
      {std::vector<uint8_t>(0x200, 'x'), "no MZ header"},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    std::string why;
    int rc = check_dll_image(cases[i].bytes, &why);
    if (!cases[i].why) {
      EXPECT_EQ(rc, 0) << i << ": " << why;
    } else {
      EXPECT_EQ(rc, -1) << i;
      // The reasons are matched as substrings, so "no PE header" is found inside the full "not a
      // Windows DLL (no PE header)".
      EXPECT_NE(why.find(cases[i].why), std::string::npos) << i << " gave: " << why;
    }
  }
  // A PE offset that leaves no room for the headers, or points far past the end.
  for (uint32_t offset : {0x1f0u, 0x200u, 0xff000080u}) {
    std::vector<uint8_t> b = good;
    // Overwrites all four little-endian bytes of the offset. At 0x1f0 only 16 bytes remain before
    // the end, too few for the signature and the file header.
    for (int i = 0; i < 4; i++) b[0x3c + i] = static_cast<uint8_t>(offset >> (8 * i));
    std::string why;
    EXPECT_EQ(check_dll_image(b, &why), -1) << offset;
    EXPECT_NE(why.find("no PE header"), std::string::npos) << offset << " gave: " << why;
  }
}

TEST(NativeEntries, CountsModulesAndChecksTheDeclaredDependencies) {
  fs::path dir = fresh_test_dir("native_entries");
  write_bytes(dir / "a.dll", pe_head(0x8664, dll_flags, 0x20b));
  write_bytes(dir / "b.DLL", pe_head(0x8664, dll_flags, 0x20b));
  write_bytes(dir / "x86.dll", pe_head(0x14c, dll_flags, 0x10b));
  write_text(dir / "deps.txt", "# imported by a.dll\nlib/b.DLL\n");
  write_text(dir / "bad-deps.txt", "lib/missing.dll\n");
  write_text(dir / "main.lua", "");

  // Packed names differ from the source file names. lib/b.DLL, with its upper-case extension,
  // still counts as a DLL, which is why the count is 2 without a dependency list.
  std::vector<input_entry> entries = {{"a.dll", dir / "a.dll"},
                                      {"lib/b.DLL", dir / "b.DLL"},
                                      {"main.lua", dir / "main.lua"}};
  // Starts at 99 so that the check shows the count is overwritten.
  size_t modules = 99;
  std::string err;
  ASSERT_EQ(check_native_entries(entries, &modules, &err), 0) << err;
  EXPECT_EQ(modules, 2u);

  // deps.txt declares lib/b.DLL after a # line that the parser accepts, so the count drops to 2 -
  // 1.
  entries.push_back({"qir-deps.txt", dir / "deps.txt"});
  ASSERT_EQ(check_native_entries(entries, &modules, &err), 0) << err;
  EXPECT_EQ(modules, 1u);

  // Only the source changes; the entry keeps the dependency list's name.
  entries.back().source = dir / "bad-deps.txt";
  EXPECT_EQ(check_native_entries(entries, &modules, &err), -1);
  EXPECT_NE(err.find("declares 'lib/missing.dll', which is not among the files packed"), std::string::npos) << err;

  entries.back().source = dir / "deps.txt";
  // The dependency list is valid again, so this failure comes from the image check. The message
  // carries the packed name in parentheses.
  entries.push_back({"sub/x86.dll", dir / "x86.dll"});
  EXPECT_EQ(check_native_entries(entries, &modules, &err), -1);
  EXPECT_NE(err.find("(sub/x86.dll): a 32-bit x86 image, not x64"), std::string::npos) << err;
}

}  // namespace
