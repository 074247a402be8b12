// Tests of the cache-mode rules: the names that may stand in a directory name.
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
  // The safe names include punctuation, wildcards and bytes above 0x7f. The unsafe ones are names
  // made only of dots, names with separators or a colon, and control characters, checked on their
  // own and inside names.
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
    // Labels each failure with the name it tested.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cache_name_is_safe(c.name), c.safe);
  }
  // The null case stays outside the table.
  EXPECT_FALSE(cache_name_is_safe(nullptr));
}

}  // namespace
