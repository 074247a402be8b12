/*
 * Tests read_launcher_payload and stamp_interpreter against a hand-built PE32+ image whose payload
 * table is laid out as the comment below describes. One test reads back both files, gathering
 * interp.exe from two chunks. Another spoils a single field per case and checks that the message
 * names that fault. A last test shows that stamping changes only the Subsystem field and leaves a
 * target without PE headers untouched.
 */
#include "tools/qirpack/image/launcher_payload.h"

#include <gtest/gtest.h>

#include <cstring>

#include "payload/payload.h"
#include "pe/pe_fixture.h"
#include "pe/pe_headers.h"

namespace {

// A launcher image with a payload table as the generator lays it out: one section whose
// bytes start at file offset 0x400 and address 0x1000, the marker and the table at its
// start, the names at 0x500, the chunk lists at 0x600 and the files' bytes at 0x700.
// The table holds addresses at the preferred base, as a linked image does.
constexpr uint64_t image_base = 0x140000000;
constexpr size_t table_at = 0x400 + sizeof payload_table_marker;

// Maps a file offset in the one section to its address at the preferred base. For example, 0x500
// becomes 0x140000000 + 0x1000 + 0x100 = 0x140001100.
uint64_t address_of(size_t file_offset) { return image_base + 0x1000 + (file_offset - 0x400); }

// Writes the low word first, matching the reader's load_le64.
void store64(std::vector<uint8_t>* b, size_t at, uint64_t v) {
  store32(b, at, static_cast<uint32_t>(v));
  store32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Skips the 4-byte PE signature and the file header.
size_t optional_header() { return fixture_pe_offset + 4 + pe_file_header_size; }

std::vector<uint8_t> payload_image() {
  std::vector<uint8_t> b = fixture_image(false, 0x1000);
  // The reader takes the preferred base from this field for PE32+ images.
  store64(&b, optional_header() + 24, image_base);
  size_t section = optional_header() + pe32plus_optional_size;
  // A section of 0x800 bytes covers file offsets 0x400 to 0x7ff, which is room for the names,
  // lists and data.
  store32(&b, section + 8, 0x800);   // virtual size
  store32(&b, section + 16, 0x800);  // raw size
  // Set to the Windows subsystem so the stamp test can see a change from console.
  store16(&b, optional_header() + pe_opt_subsystem, pe_subsystem_windows);
  std::memcpy(&b[0x400], payload_table_marker, sizeof payload_table_marker);
  // Record 0: "interp.exe", 5 bytes in two chunks; record 1: "lib.dll", 4 bytes; closing record.
  store64(&b, table_at, address_of(0x500));
  store64(&b, table_at + 8, 5);
  store64(&b, table_at + 16, address_of(0x600));
  store64(&b, table_at + 24, address_of(0x510));
  store64(&b, table_at + 32, 4);
  store64(&b, table_at + 40, address_of(0x640));
  std::memcpy(&b[0x500], "interp.exe", 11);
  std::memcpy(&b[0x510], "lib.dll", 8);
  // interp.exe's list holds 3 bytes at 0x700, then 2 at 0x710, giving "abcde". The entry at 0x620
  // is left unwritten and ends the list with a length of 0.
  store64(&b, 0x600, 3);
  store64(&b, 0x608, address_of(0x700));
  store64(&b, 0x610, 2);
  store64(&b, 0x618, address_of(0x710));
  store64(&b, 0x640, 4);
  store64(&b, 0x648, address_of(0x720));
  std::memcpy(&b[0x700], "abc", 3);
  std::memcpy(&b[0x710], "de", 2);
  std::memcpy(&b[0x720], "wxyz", 4);
  return b;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ReadLauncherPayload, GathersEachRecordsChunksUnderItsName) {
  std::vector<launcher_payload_file> files;
  std::string err;
  ASSERT_EQ(read_launcher_payload(payload_image(), &files, &err), 0) << err;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "interp.exe");
  EXPECT_EQ(text_of(files[0].bytes), "abcde");
  EXPECT_EQ(files[1].name, "lib.dll");
  EXPECT_EQ(text_of(files[1].bytes), "wxyz");
}

TEST(ReadLauncherPayload, RefusesWhatIsNoTableOfThisImage) {
  struct bad_case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>*);
    const char* message;
  };
  // 0x401 lies inside the marker. 0x7ff past the section start leaves one byte for a 3-byte chunk.
  // 0x1320 is below the base. A size of 6 is one byte more than the chunks give, and a size of 3
  // is one less than lib.dll's chunk. 0x512 turns lib.dll into a path. base + 0x9000 lies outside
  // the section.
  const bad_case cases[] = {
      {"no marker", [](std::vector<uint8_t>* b) { (*b)[0x401] = 'X'; }, "no payload table found"},
      {"a second marker",
       [](std::vector<uint8_t>* b) { std::memcpy(&(*b)[0x900], payload_table_marker, sizeof payload_table_marker); },
       "more than one"},
      {"a PE32 image", [](std::vector<uint8_t>* b) { store16(b, optional_header(), pe32_magic); },
       "not a 64-bit Windows executable"},
      {"a chunk past the section", [](std::vector<uint8_t>* b) { store64(b, 0x608, address_of(0x400) + 0x7ff); },
       "outside the image"},
      {"an address below the preferred base", [](std::vector<uint8_t>* b) { store64(b, 0x648, 0x1320); },
       "outside the image"},
      {"chunks short of the record's size", [](std::vector<uint8_t>* b) { store64(b, table_at + 8, 6); },
       "do not add up"},
      {"chunks beyond the record's size", [](std::vector<uint8_t>* b) { store64(b, table_at + 32, 3); },
       "past its size"},
      {"a name that is a path", [](std::vector<uint8_t>* b) { (*b)[0x512] = '\\'; }, "no file name"},
      {"a name outside the image", [](std::vector<uint8_t>* b) { store64(b, table_at, image_base + 0x9000); },
       "no file name"},
  };
  for (const bad_case& c : cases) {
    std::vector<uint8_t> image = payload_image();
    c.spoil(&image);
    std::vector<launcher_payload_file> files;
    std::string err;
    EXPECT_EQ(read_launcher_payload(image, &files, &err), -1) << c.what;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
  }
}

TEST(StampInterpreter, CopiesTheLaunchersSubsystemAndNothingElse) {
  std::vector<uint8_t> launcher = payload_image();
  // The interpreter needs no payload, only a Subsystem field to overwrite.
  std::vector<uint8_t> interpreter = fixture_image(false, 0x600);
  store16(&interpreter, optional_header() + pe_opt_subsystem, pe_subsystem_console);
  std::vector<uint8_t> expected = interpreter;
  store16(&expected, optional_header() + pe_opt_subsystem, pe_subsystem_windows);
  std::string err;
  ASSERT_EQ(stamp_interpreter(launcher, &interpreter, &err), 0) << err;
  EXPECT_EQ(interpreter, expected);

  // A zero-filled buffer has no PE headers, so the stamp must fail without writing.
  std::vector<uint8_t> not_pe(0x600, 0);
  EXPECT_EQ(stamp_interpreter(launcher, &not_pe, &err), -1);
  EXPECT_EQ(not_pe, std::vector<uint8_t>(0x600, 0));
}

}  // namespace
