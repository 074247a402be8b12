/*
 * Tests both readers against a fake launcher whose marks are written by put_launcher_marks or by
 * hand. The cases cover the longest accepted version, malformed fields, a mark cut off at the end,
 * and an identification from another Lua build.
 */
#include "tools/qirpack/image/launcher_version.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/launcher_version_layout.h"
#include "tools/qirpack/testing/test_support.h"

namespace {

// A version mark whose 24-byte field holds field as it is.
std::vector<uint8_t> with_mark_field(const std::string& field, size_t at = 0x400) {
  std::vector<uint8_t> bytes = fake_launcher();
  std::memcpy(&bytes[at], launcher_version_marker, launcher_version_marker_size);
  std::memcpy(&bytes[at + launcher_version_marker_size], field.data(), field.size());
  return bytes;
}

TEST(LauncherVersion, ReadsTheMarksFieldAndRefusesABadOne) {
  std::vector<uint8_t> bytes = fake_launcher();
  put_launcher_marks(&bytes, "1.22.333", "5.4.6");
  EXPECT_EQ(read_launcher_version(bytes), "1.22.333");
  EXPECT_EQ(read_carried_lua_version(bytes), "5.4.6");

  std::string longest(launcher_version_text_max, '9');
  // 23 characters plus one NUL fill the 24-byte field, which is the longest version accepted.
  EXPECT_EQ(read_launcher_version(with_mark_field(longest + std::string(1, '\0'))), longest);

  struct bad_case {
    const char* what;
    std::string field;
  } cases[] = {
      {"an empty version", std::string(24, '\0')},
      {"no NUL at the field's end", std::string(24, '7')},
      {"a byte after the NUL", std::string("0.1.0\0x", 7) + std::string(17, '\0')},
      {"a blank in the version", std::string("0.1 0") + std::string(19, '\0')},
      {"a control character", std::string("0.1\n0") + std::string(19, '\0')},
  };
  // Each field breaks one rule: nothing before the NUL, no NUL at all, a byte after the padding
  // starts, a blank, and a newline.
  for (const bad_case& c : cases) EXPECT_EQ(read_launcher_version(with_mark_field(c.field)), "") << c.what;

  // A mark cut off by the end of the bytes, and bytes without one.
  std::vector<uint8_t> cut = with_mark_field("0.1.0", 4096 - 40);
  // Placed at 4096 - 40, the mark lies too close to the end to fit whole, so it must be refused
  // rather than read past the bytes.
  EXPECT_EQ(read_launcher_version(cut), "");
  EXPECT_EQ(read_launcher_version(fake_launcher()), "");
}

TEST(LauncherVersion, LuaReleaseOnlyFromLuasIdentification) {
  std::vector<uint8_t> bytes = fake_launcher();
  put_launcher_marks(&bytes, "0.1.0", "");
  EXPECT_EQ(read_carried_lua_version(bytes), "");
  // LuaJIT's form shares the text up to "Lua" but not the blank after it, so it must be ignored.
  const char* other = "$LuaVersion: LuaJIT 2.1 $";
  std::memcpy(&bytes[0x600], other, std::strlen(other));
  EXPECT_EQ(read_carried_lua_version(bytes), "");
  // Writing the marks again with 5.4.4 adds Lua's own identification, which the search now finds
  // ahead of nothing else that matches.
  put_launcher_marks(&bytes, "0.1.0", "5.4.4");
  EXPECT_EQ(read_carried_lua_version(bytes), "5.4.4");
}

}  // namespace
