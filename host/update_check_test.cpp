// What an update accepts as a new version, and what it refuses with a message that
// names the file: images of the wrong kind, files cut short, damaged archives, archives
// without main.lua.
#include "host/update_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/archive/zip_fixture.h"
#include "pe/pe_fixture.h"

namespace {

// Built on the first call and shared by every case; main.lua requires lib.v, a 3000-byte entry.
const std::string& sample_zip() {
  static const std::string zip =
      make_fixture_zip({{"main.lua", "print(require('lib.v'))\n", 8}, {"lib/v.lua", std::string(3000, 'v'), 0}}).bytes;
  return zip;
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An x64 image, its archive and trailer.
std::string packed(const std::string& zip = sample_zip()) { return make_packed_file(text_of(fixture_image()), zip); }

// fixture_sign works on a byte vector, so the file goes to bytes and back; the result must read as
// signed in both the candidate check and carries_signature.
std::string signed_packed() {
  std::string file = packed();
  std::vector<uint8_t> bytes(file.begin(), file.end());
  fixture_sign(&bytes);
  return text_of(bytes);
}

// Writes value little-endian at offset, leaving every other byte as it was, to turn a good file
// into one with a single wrong header field.
std::string with_header_flag(std::string file, size_t offset, uint16_t value) {
  put_le16(file, offset, value);
  return file;
}

struct verdict {
  int rc;
  bool is_signed;
  std::string error;
  std::string path;
};

// The bytes go both to a temp file, for the archive opened by path, and to a memory source, for
// the image and trailer checks; both see the same bytes. The path is returned after the unlink so
// that each message can be matched against it.
verdict check(const std::string& bytes, program_kind kind) {
  std::string path = write_temp_file(bytes);
  byte_source source = memory_source({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  char error[1024] = "";
  bool is_signed = false;
  int rc = check_candidate(path.c_str(), source, kind, &is_signed, error, sizeof error);
  unlink(path.c_str());
  return {rc, is_signed, error, path};
}

TEST(UpdateCheck, AcceptsWholeNewVersionsOfEitherKind) {
  struct {
    const char* what;
    std::string file;
    program_kind kind;
    bool is_signed;
  } cases[] = {
      {"packed executable", packed(), program_kind::packed_executable, false},
      {"signed packed executable", signed_packed(), program_kind::packed_executable, true},
      {".qir archive", make_packed_file("", sample_zip()), program_kind::qir_archive, false},
  };
  for (const auto& c : cases) {
    verdict v = check(c.file, c.kind);
    EXPECT_EQ(v.rc, 0) << c.what << ": " << v.error;
    EXPECT_EQ(v.is_signed, c.is_signed) << c.what;
  }
}

TEST(UpdateCheck, RefusesWhatIsNotAWholeNewVersion) {
  // Four bytes past the PE signature's offset: the COFF file header, whose first word is the
  // machine and whose word at +18 is the characteristics.
  constexpr size_t file_header = fixture_pe_offset + 4;
  const std::string good = packed();
  fixture_zip z = make_fixture_zip({{"main.lua", "print(1)\n", 0}, {"data.txt", "some data", 0}});
  std::string damaged = make_packed_file(text_of(fixture_image()), z.bytes);
  // Flips one bit inside data.txt's stored bytes, so the image, trailer and archive directory
  // still pass and only that entry's CRC fails.
  damaged[0x600 + z.data_offsets[1]] ^= 1;
  struct {
    const char* what;
    std::string file;
    program_kind kind;
    const char* expected;
  } cases[] = {
      {"text", "print('not a program')\n", program_kind::packed_executable, "is not a Windows program (no PE image)"},
      {"32-bit program", make_packed_file(text_of(fixture_image(true)), sample_zip()), program_kind::packed_executable,
       "is not an x64 program"},
      {"x64 image of another machine", with_header_flag(good, file_header, 0xaa64), program_kind::packed_executable,
       "is not an x64 program"},
      {"DLL", with_header_flag(good, file_header + 18, 0x2022), program_kind::packed_executable,
       "is a DLL, not a program"},
      {"plain program", text_of(fixture_image()), program_kind::packed_executable, "carries no archive trailer"},
      {"last byte cut off", good.substr(0, good.size() - 1), program_kind::packed_executable,
       "carries no archive trailer"},
      {"cut in half", good.substr(0, good.size() / 2), program_kind::packed_executable, "carries no archive trailer"},
      {"headers only", good.substr(0, 0x200), program_kind::packed_executable, "carries no archive trailer"},
      {"cut inside the headers", good.substr(0, 0x90), program_kind::packed_executable, "is not a Windows program"},
      {"empty file", "", program_kind::packed_executable, "is not a Windows program"},
      {"damaged entry", damaged, program_kind::packed_executable, "entry 'data.txt': CRC mismatch"},
      {"no main.lua", packed(make_fixture_zip({{"lib/main.lua", "x()\n", 8}}).bytes), program_kind::packed_executable,
       "no main.lua at the root"},
      {"packed executable for a .qir archive", good, program_kind::qir_archive,
       "is a Windows program, not a .qir archive"},
      {".qir archive for a packed executable", make_packed_file("", sample_zip()), program_kind::packed_executable,
       "is not a Windows program"},
      {".qir archive without its trailer", sample_zip(), program_kind::qir_archive, "carries no archive trailer"},
      {".qir archive cut short", make_packed_file("", sample_zip()).substr(0, 100), program_kind::qir_archive,
       "carries no archive trailer"},
  };
  // Cuts at 0x90 fall inside the headers and fail the image check; cuts at 0x200, at half or by
  // one byte keep a valid image and fail at the trailer instead.
  for (const auto& c : cases) {
    verdict v = check(c.file, c.kind);
    EXPECT_EQ(v.rc, -1) << c.what;
    EXPECT_NE(v.error.find(c.expected), std::string::npos) << c.what << ": " << v.error;
    // Every refusal must name the file, whichever step caught it.
    EXPECT_NE(v.error.find(v.path), std::string::npos) << c.what << ": the message must name the file: " << v.error;
  }
}

// Only the trailer lookup is involved, so a memory source suffices and no temp file is written.
TEST(UpdateCheck, SignatureIsSeenBehindTheArchive) {
  std::string file = signed_packed();
  byte_source source = memory_source({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  EXPECT_TRUE(carries_signature(source));
  std::string plain = packed();
  byte_source unsigned_source = memory_source({reinterpret_cast<const uint8_t*>(plain.data()), plain.size()});
  EXPECT_FALSE(carries_signature(unsigned_source));
}

}  // namespace
