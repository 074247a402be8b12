/*
 * Checks json_string against fixed pairs of input and expected JSON. The pairs cover plain text,
 * quote and backslash escapes, newline and tab, and a NUL kept by an explicit length. They also
 * cover multibyte text passed through unchanged and three malformed inputs, each giving one U+FFFD
 * per rejected byte.
 */
#include "tools/qirpack/cli/report.h"

#include <gtest/gtest.h>

namespace {

TEST(Report, JsonStringsEscapeWhatJsonMust) {
  struct json_case {
    std::string text;
    std::string json;
  };
  const json_case cases[] = {
      {"plain", "\"plain\""},
      {"a \"quoted\" \\ path", "\"a \\\"quoted\\\" \\\\ path\""},
      {"two\nlines\ttab", "\"two\\nlines\\ttab\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"cut \xc3", "\"cut \xef\xbf\xbd\""},
      {"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const json_case& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

}  // namespace
