// Tests of argument quoting: exact texts, and round trips through a splitter written
// here from the runtime's documented rules rather than from the quoting code.
#include "launcher/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct quote_case {
  const char* arg;
  const char* quoted;
};

// Raw strings: what stands between R"( and )" is the text itself, backslashes included.
const quote_case quote_cases[] = {
    {"", R"("")"},
    {"abc", R"(abc)"},
    {"a=b,c;d", R"(a=b,c;d)"},
    {" ", R"(" ")"},
    {"a b", R"("a b")"},
    {" lead", R"(" lead")"},
    {"trail ", R"("trail ")"},
    {"a\tb", "\"a\tb\""},
    {"a\nb", "\"a\nb\""},
    {"a\vb", "\"a\vb\""},
    {"a\rb", "a\rb"},  // carriage return separates nothing
    {R"(a"b)", R"("a\"b")"},
    {R"(")", R"("\"")"},
    {R"("")", R"("\"\"")"},
    {R"("already quoted")", R"("\"already quoted\"")"},
    {R"("x")", R"("\"x\"")"},
    // Backslashes without a quote after them stay single, and need no quotes.
    {R"(\)", R"(\)"},
    {R"(a\b)", R"(a\b)"},
    {R"(a\\b)", R"(a\\b)"},
    {R"(a\)", R"(a\)"},
    {R"(\\server\share\)", R"(\\server\share\)"},
    {R"(C:\dir with\sub)", R"("C:\dir with\sub")"},
    {R"(a\\ b)", R"("a\\ b")"},
    // Runs before the closing quote are doubled.
    {R"(a b\)", R"("a b\\")"},
    {R"(a b\\)", R"("a b\\\\")"},
    {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
    // Runs before an inner quote are doubled, and the quote gets its own backslash.
    {R"(a\"b)", R"("a\\\"b")"},
    {R"(a\\"b)", R"("a\\\\\"b")"},
    {R"(\")", R"("\\\"")"},
    {R"(\"\)", R"("\\\"\\")"},
    {R"(a\b"c\d e\)", R"("a\b\"c\d e\\")"},
    // Other bytes, UTF-8 among them, pass as they are.
    {"h\xc3\xa9llo", "h\xc3\xa9llo"},
    {"\xc3\xa9 \xe2\x82\xac", "\"\xc3\xa9 \xe2\x82\xac\""},
    {"\xe2\x80\x9cq\xe2\x80\x9d", "\xe2\x80\x9cq\xe2\x80\x9d"},  // typographic quotes are not quotes
    {"日本語", "日本語"},
    {"日本 語", "\"日本 語\""},
    {"Привет, мир", "\"Привет, мир\""},
    {"😀", "😀"},                                                 // four bytes, outside the BMP
    {R"(C:\Папка с пробелом\)", R"("C:\Папка с пробелом\\")"},  // run before the closing quote
    {R"(名"前)", R"("名\"前")"},
    {"\xe3\x80\x80", "\xe3\x80\x80"},  // the ideographic space separates nothing
};

TEST(QuoteArgument, ExactTexts) {
  for (const quote_case& c : quote_cases) {
    SCOPED_TRACE(c.arg);
    char* quoted = quote_argument(c.arg);
    ASSERT_NE(quoted, nullptr);
    EXPECT_STREQ(quoted, c.quoted);
    EXPECT_NE(quoted, c.arg);  // always a copy of its own
    free(quoted);
  }
}

// The runtime's splitting of the arguments after the program name: outside quotes,
// blanks and tabs separate; 2n backslashes and a quote give n backslashes and toggle
// quoting; 2n+1 backslashes and a quote give n backslashes and a literal quote; other
// backslashes are literal. Inside quotes, a quote directly followed by another gives one
// literal quote: quoting that produced such a pair would fail the round trip here.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    if (i == line.size()) return args;
    std::string arg;
    bool in_quotes = false;
    while (i < line.size()) {
      char c = line[i];
      if (!in_quotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < line.size() && line[i] == '\\') n++, i++;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg += '"';
            i++;
          }
          // An even run leaves the quote for the next round, to toggle.
        } else {
          arg.append(n, '\\');
        }
      } else if (c == '"') {
        if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          in_quotes = false;
        } else {
          in_quotes = !in_quotes;
          i++;
        }
      } else {
        arg += c;
        i++;
      }
    }
    args.push_back(arg);
  }
}

TEST(Splitter, FollowsTheDocumentedRules) {
  // The splitter is the test's yardstick, so it is checked on its own first.
  struct split_case {
    const char* line;
    std::vector<std::string> args;
  };
  const split_case cases[] = {
      {R"(a b  c)", {"a", "b", "c"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"(a\\\b)", {R"(a\\\b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\\\"b c)", {R"(a\"b)", "c"}},
      {R"("" x)", {"", "x"}},
      {R"("a""b")", {R"(a"b)"}},
      {"\ta\t", {"a"}},
      {"a\nb", {"a\nb"}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split(c.line), c.args);
  }
}

std::string join_quoted(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); i++) {
    char* q = quote_argument(args[i].c_str());
    EXPECT_NE(q, nullptr);
    if (q == nullptr) return line;
    if (i > 0) line += ' ';  // as _spawnvpe joins them
    line += q;
    free(q);
  }
  return line;
}

TEST(QuoteArgument, TableRoundTrips) {
  std::vector<std::string> all;
  for (const quote_case& c : quote_cases) all.push_back(c.arg);
  EXPECT_EQ(split(join_quoted(all)), all);
}

TEST(QuoteArgument, RandomVectorsRoundTrip) {
  // Few distinct characters, so that runs of backslashes, quotes and blanks in every
  // arrangement come up often.
  static const char alphabet[] = {'a',  'b',  ' ', '\t', '\n',   '\v',   '"', '\\',
                                  '\\', '\\', '"', '=',  '\xc3', '\xa9', '*'};
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<int> arg_count(0, 6);
  std::uniform_int_distribution<int> arg_length(0, 10);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
  for (int round = 0; round < 20000; round++) {
    std::vector<std::string> args(static_cast<size_t>(arg_count(rng)));
    for (std::string& a : args) {
      int n = arg_length(rng);
      for (int i = 0; i < n; i++) a += alphabet[pick(rng)];
    }
    std::string line = join_quoted(args);
    std::vector<std::string> back = split(line);
    if (back != args) {
      ADD_FAILURE() << "round " << round << ": line [" << line << "] split differently";
      return;
    }
  }
}

TEST(QuoteArgv, QuotesEachElementAndEndsWithNull) {
  const char* in[] = {"qirl.exe", "app.qir", "two words", "", R"(C:\x y\)"};
  const int argc = 5;
  char** out = quote_argv(argc, const_cast<char**>(in));
  ASSERT_NE(out, nullptr);
  const char* expected[] = {"qirl.exe", "app.qir", R"("two words")", R"("")", R"("C:\x y\\")"};
  for (int i = 0; i < argc; i++) {
    EXPECT_STREQ(out[i], expected[i]) << "element " << i;
    EXPECT_NE(out[i], in[i]);
  }
  EXPECT_EQ(out[argc], nullptr);
  for (int i = 0; i < argc; i++) free(out[i]);
  free(out);
}

TEST(QuoteArgv, EmptyVector) {
  char** out = quote_argv(0, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], nullptr);
  free(out);
}

}  // namespace
