/*
 * Table-driven tests of the two leftover-name parsers. Each case gives a name, whether it must be
 * accepted, and the values expected back. The outputs are compared only for accepted names, and
 * every failure message carries the name under test.
 */
#include "private_dir/leftover_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One clean-mark case: dir_length is the length of the name without ".clean", so 7 for
// "temp-42.clean".
struct mark_case {
  const char* name;
  bool ok;
  unsigned long pid;
  size_t dir_length;
};

TEST(ParseCleanMark, AcceptsOnlyTheMarksOfPerProcessDirectories) {
  // 4294967295 is the largest id that fits 32 bits, and one more is refused. The cases also cover
  // an empty id, a trailing dash, extra text, a doubled suffix, a second retry number and a prefix
  // of another case or name.
  const mark_case cases[] = {
      {"temp-42.clean", true, 42, 7},
      {"temp-42-3.clean", true, 42, 9},
      {"temp-4294967295.clean", true, 4294967295ul, 15},
      {"temp-4294967296.clean", false, 0, 0},  // not a process id
      {"temp-42", false, 0, 0},                // the directory itself
      {"temp-.clean", false, 0, 0},
      {"temp-042.clean", false, 0, 0},  // no launcher writes a leading zero
      {"temp-42-.clean", false, 0, 0},
      {"temp-42x.clean", false, 0, 0},
      {"temp-42.clean.clean", false, 0, 0},
      {"temp--42.clean", false, 0, 0},
      {"cache-42.clean", false, 0, 0},
      {"Temp-42.clean", false, 0, 0},
      {"temp-42-1-2.clean", false, 0, 0},
  };
  for (const mark_case& c : cases) {
    unsigned long pid = 0;
    size_t dir_length = 0;
    EXPECT_EQ(parse_clean_mark(c.name, &pid, &dir_length), c.ok) << c.name;
    // A rejected name can still have written *pid: "temp-42x.clean" stores 42 before the "x" fails
    // the suffix match. So the values are only meaningful when the name is accepted.
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << c.name;
      EXPECT_EQ(dir_length, c.dir_length) << c.name;
    }
  }
}

struct part_case {
  const char* name;
  bool ok;
  unsigned long pid;
};

TEST(ParsePartFile, AcceptsOnlyCopiesNamedAfterTheirWriter) {
  // Accepted names need a non-empty file name, then a dot, then a decimal id without leading
  // zeros, then exactly ".part", which is case-sensitive.
  const part_case cases[] = {
      {"app.exe.1234.part", true, 1234},
      {"qirfix1.dll.7.part", true, 7},
      {"a.1.part", true, 1},
      {"x.4294967295.part", true, 4294967295ul},
      {"x.4294967296.part", false, 0},
      {"app.exe.part", false, 0},  // no writer named
      {".12.part", false, 0},      // no file name before it
      {"12.part", false, 0},
      {"app.exe.12a.part", false, 0},
      {"app.exe.012.part", false, 0},
      {"app.exe.12.part.txt", false, 0},
      {"app.exe.12.PART", false, 0},
  };
  for (const part_case& c : cases) {
    unsigned long pid = 0;
    EXPECT_EQ(parse_part_file(c.name, &pid), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(pid, c.pid) << c.name;
    }
  }
}

}  // namespace
