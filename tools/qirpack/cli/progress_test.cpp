#include "tools/qirpack/cli/progress.h"

#include <gtest/gtest.h>

namespace {

double fake_now = 0;
std::string written;

double fake_clock() { return fake_now; }
void fake_write(const std::string& text) { written += text; }

progress_line fake_line(bool enabled) {
  progress_line p;
  p.enabled = enabled;
  p.clock = fake_clock;
  p.write = fake_write;
  fake_now = 100;
  p.started = fake_now;
  written.clear();
  p.files_total = 400;
  p.bytes_total = 100'000'000;
  return p;
}

// Nothing for a second; then a line that replaces itself, at most every tenth of a
// second; cleared at the end.
TEST(Progress, ShowsAfterASecondAndRewritesItselfInPlace) {
  progress_line p = fake_line(true);
  p.current = "data/big.bin";
  fake_now = 100.9;
  progress_update(&p);
  EXPECT_EQ(written, "");
  fake_now = 101.0;
  p.files_done = 12;
  p.bytes_done = 35'200'000;
  progress_update(&p);
  EXPECT_EQ(written, "\rqirpack: 12/400 files, 35.2 of 100.0 MB: data/big.bin");
  written.clear();
  fake_now = 101.05;
  progress_update(&p);
  EXPECT_EQ(written, "");
  // A shorter line blanks out what the longer one left.
  fake_now = 101.2;
  p.files_done = 13;
  p.current = "m.lua";
  progress_update(&p);
  std::string line = "qirpack: 13/400 files, 35.2 of 100.0 MB: m.lua";
  EXPECT_EQ(written, "\r" + line + std::string(7, ' ') + "\r" + line);
  written.clear();
  progress_end(&p);
  EXPECT_EQ(written, "\r" + std::string(line.size(), ' ') + "\r");
}

TEST(Progress, NeverWhenNotOnATerminal) {
  progress_line p = fake_line(false);
  fake_now = 200;
  progress_update(&p);
  progress_end(&p);
  EXPECT_EQ(written, "");
  // A pack that ends within its first second leaves nothing to clear either.
  progress_line quick = fake_line(true);
  progress_update(&quick);
  progress_end(&quick);
  EXPECT_EQ(written, "");
}

TEST(Progress, ALongNameLosesItsFront) {
  progress_line p = fake_line(true);
  p.current = std::string(100, 'a') + "/tail.bin";
  std::string text = progress_text(p, 79);
  EXPECT_EQ(text.size(), 79u);
  EXPECT_TRUE(text.ends_with(".../tail.bin") || text.ends_with("aaa/tail.bin")) << text;
  EXPECT_NE(text.find(": ..."), std::string::npos) << text;
  // Characters, not bytes, count: a name of two-byte letters fills the same columns.
  p.current = "";
  for (int i = 0; i < 100; i++) p.current += "\xc3\xa9";
  std::string accented = progress_text(p, 79);
  size_t columns = 0;
  for (unsigned char c : accented)
    if ((c & 0xc0) != 0x80) columns++;
  EXPECT_EQ(columns, 79u);
}

}  // namespace
