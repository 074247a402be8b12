// Tests of the cache-mode rules: safe names, digest text.
#include "private_dir/cache_name.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(CacheNameIsSafe, Table) {
  struct safe_case {
    const char* name;
    bool safe;
  };
  const safe_case cases[] = {
      {"0123456789abcdef0123456789abcdef01234567", true},
      {"a", true},
      {"ABCDEF", true},
      {"name with blanks", true},
      {"a.b", true},
      {".hidden", true},
      {"..x", true},
      {"x..", true},
      {"!#$%&'()+,;=@[]^_`{}~-", true},
      {"*?<>|\"", true},  // not separators: creating such a directory fails visibly
      {"\x80\xff", true},
      {"h\xc3\xa9", true},
      {"", false},
      {".", false},
      {"..", false},
      {"...", false},
      {"......................................", false},
      {"a\\b", false},
      {"\\", false},
      {"a/b", false},
      {"/", false},
      {"c:", false},
      {"a:b", false},
      {"a\x01", false},
      {"\x1f", false},
      {"tab\there", false},
      {"line\nfeed", false},
      {"del\x7f", false},
  };
  for (const safe_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_name_is_safe(c.name), c.safe);
  }
  EXPECT_FALSE(cache_name_is_safe(nullptr));
}

TEST(DigestHex, LowerCaseTwoDigitsPerByteInOrder) {
  uint8_t digest[20];
  for (int i = 0; i < 20; i++) digest[i] = static_cast<uint8_t>(i * 13 + 7);
  digest[0] = 0x00;
  digest[1] = 0xff;
  digest[2] = 0x0a;
  digest[3] = 0xa0;
  char out[41];
  memset(out, 'X', sizeof out);
  digest_hex(digest, out);
  std::string expected;
  for (int i = 0; i < 20; i++) {
    char two[3];
    snprintf(two, sizeof two, "%02x", digest[i]);
    expected += two;
  }
  EXPECT_EQ(std::string(out), expected);
  EXPECT_EQ(out[40], '\0');
  EXPECT_EQ(expected.substr(0, 8), "00ff0aa0");
}

TEST(DigestHex, KnownDigest) {
  // SHA-1 of "abc".
  const uint8_t digest[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                              0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  char out[41];
  digest_hex(digest, out);
  EXPECT_STREQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
