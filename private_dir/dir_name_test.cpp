// Tests of dir_name: the directory part of a backslash-separated path.
#include "private_dir/dir_name.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(DirName, Table) {
  struct dir_case {
    const char* path;
    const char* dir;
  };
  const dir_case cases[] = {
      {"C:\\Temp\\qir-6a6f\\temp-42", "C:\\Temp\\qir-6a6f"},
      {"C:\\Temp\\qir-6a6f\\temp-42\\", "C:\\Temp\\qir-6a6f"},
      {"C:\\Temp\\qir-6a6f\\temp-42\\\\\\", "C:\\Temp\\qir-6a6f"},
      {"C:\\Temp\\qir-6a6f\\\\temp-42", "C:\\Temp\\qir-6a6f"},  // both backslashes go
      {"C:\\Temp\\\\\\qir-6a6f\\\\temp-42\\\\", "C:\\Temp\\\\\\qir-6a6f"},
      {"C:\\Temp", "C:"},
      {"C:\\", "."},  // "C:" is the only component
      {"a\\b", "a"},
      {"a/b\\c/d", "a/b"},  // the forward slash is an ordinary character
      {"a/b", "."},
      {"\\\\server\\share", "\\\\server"},
      {"\\\\x", "\\"},  // the first character stays even when it is a backslash
      {"\\\\\\x\\", "\\"},
      {"\\a\\b", "\\a"},
      // Single components give ".".
      {"app", "."},
      {"app\\", "."},
      {"app\\\\\\", "."},
      {"\\app", "."},
      {"\\", "."},
      {"\\\\", "."},
      {"qir-6a6f", "."},
  };
  for (const dir_case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* dir = dir_name(c.path);
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(dir, c.dir);
  }
}

TEST(DirName, ResultSharesOneBuffer) {
  const char* first = dir_name("C:\\a\\b");
  const char* second = dir_name("D:\\x\\y\\z");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "D:\\x\\y");
}

// The "." of a null or empty path is not written into the buffer, and is never freed
// (the sanitizers would report a leak or a bad free of either kind of result).
TEST(DirName, NullOrEmptyGivesSeparateDot) {
  const char* buffer = dir_name("C:\\a\\b");
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    const char* dot = dir_name(path);
    ASSERT_NE(dot, nullptr);
    EXPECT_STREQ(dot, ".");
    EXPECT_NE(dot, buffer);
    EXPECT_STREQ(buffer, "C:\\a");  // the buffer keeps the earlier result
  }
}

TEST(DirName, LongestResultFitsOneMoreDoesNot) {
  struct length_case {
    size_t dir_length;
    bool fits;
  };
  const length_case cases[] = {{32765, true}, {32766, true}, {32767, false}, {40000, false}};
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.dir_length);
    // "C:" then a backslash and "d"s up to the length, then a last component.
    std::string dir = "C:\\" + std::string(c.dir_length - 3, 'd');
    const char* got = dir_name((dir + "\\temp-42").c_str());
    if (c.fits) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), dir);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    // Trailing backslashes and the separating run are not part of the result's length.
    got = dir_name((dir + "\\\\\\temp-42\\\\").c_str());
    EXPECT_EQ(got != nullptr, c.fits);
  }
}

}  // namespace
