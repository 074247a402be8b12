// The report's field escaping must carry every byte string through a line-based file.
#include "tests/probe/report_format.h"

#include <gtest/gtest.h>

#include <string>

TEST(ReportFormat, EveryByteSurvives) {
  std::string all;
  // All 256 byte values, NUL and '%' among them, go into one string, so a single round trip covers
  // every escape and every pass-through byte.
  for (int i = 0; i < 256; i++) all += static_cast<char>(i);
  std::string escaped = escape_field(all);
  EXPECT_EQ(escaped.find('\n'), std::string::npos);
  EXPECT_EQ(escaped.find('\r'), std::string::npos);
  std::string back;
  ASSERT_TRUE(unescape_field(escaped, &back));
  EXPECT_EQ(back, all);
}

TEST(ReportFormat, PathsStayReadable) {
  EXPECT_EQ(escape_field("Z:\\tmp\\a b\\x.exe"), "Z:\\tmp\\a b\\x.exe");
  EXPECT_EQ(escape_field("50%\n"), "50%25%0A");
  EXPECT_EQ(escape_field(std::string("a\0b", 3)), "a%00b");
}

TEST(ReportFormat, MalformedEscapesRejected) {
  std::string out = "kept";
  // Each input ends mid-escape or holds a non-hex digit; a failed call must leave out as it was.
  for (const char* bad : {"%", "%4", "x%G0", "%0g", "tail%"}) {
    EXPECT_FALSE(unescape_field(bad, &out)) << bad;
    EXPECT_EQ(out, "kept");
  }
  // Lower- and upper-case hex digits decode alike, and '%' followed by two valid digits is
  // accepted.
  ASSERT_TRUE(unescape_field("%41%7f%7F", &out));
  EXPECT_EQ(out, "A\x7f\x7f");
}
