// Subsystem stamping end to end: a windowed launcher (subsystem 2) carries the console
// probe (3); the interpreter it writes must carry 2 and be otherwise the payload's
// bytes, and an interpreter it finds present must be left as it is.
#include "tests/harness/e2e_support.h"
#include "tests/harness/pe_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string read_or_fail(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(read_file(path, &bytes)) << path;
  return bytes;
}

// The payload's interpreter with its Subsystem field set to value.
std::string with_subsystem(std::string image, uint16_t value) {
  put_le16(&image, subsystem_offset(image), value);
  return image;
}

void expect_same_bytes(const std::string& actual, const std::string& expected, const std::string& what) {
  EXPECT_EQ(actual.size(), expected.size()) << what;
  size_t at = first_difference(actual, expected);
  EXPECT_EQ(at, std::string::npos) << what << " differs first at byte " << at;
}

TEST(WindowedStamp, LaunchersAreBuiltAsExpected) {
  EXPECT_EQ(subsystem_of(read_or_fail(probe_launcher_windowed())), 2);
  EXPECT_EQ(subsystem_of(read_or_fail(probe_launcher())), 3);
  EXPECT_EQ(subsystem_of(read_or_fail(probe_payload()[0])), 3);
}

TEST(WindowedStamp, FreshInterpreterIsStampedPresentOneIsNot) {
  scratch s = make_scratch();
  const std::string payload = read_or_fail(probe_payload()[0]);
  ASSERT_EQ(subsystem_of(payload), 3);

  launch first = run_launcher(probe_launcher_windowed(), {}, s);
  ASSERT_TRUE(first.report.valid) << describe(first);
  EXPECT_EQ(first.run.err.find("assertion failed"), std::string::npos) << first.run.err;
  std::string interpreter = first.private_dir + "\\qirl_probe_windowed.exe";
  expect_same_bytes(read_or_fail(interpreter), with_subsystem(payload, 2), "fresh interpreter");
  // Only record 0 is stamped: the libraries are the payload's bytes.
  std::vector<std::string> payload_files = probe_payload();
  std::vector<std::string> names = probe_library_names();
  for (size_t i = 0; i < names.size(); i++)
    expect_same_bytes(read_or_fail(first.private_dir + "\\" + names[i]), read_or_fail(payload_files[i + 1]), names[i]);

  // Present with the record's size: used as it is, even with another Subsystem value.
  ASSERT_TRUE(write_file(interpreter, with_subsystem(payload, 3)));
  launch second = run_launcher(probe_launcher_windowed(), {}, s);
  ASSERT_TRUE(second.report.valid) << describe(second);
  ASSERT_EQ(second.private_dir, first.private_dir);
  expect_same_bytes(read_or_fail(interpreter), payload, "present interpreter");

  // Present with a wrong size: written again, and so stamped again.
  ASSERT_TRUE(write_file(interpreter, payload.substr(0, 1000)));
  launch third = run_launcher(probe_launcher_windowed(), {}, s);
  ASSERT_TRUE(third.report.valid) << describe(third);
  ASSERT_EQ(third.private_dir, first.private_dir);
  expect_same_bytes(read_or_fail(interpreter), with_subsystem(payload, 2), "rewritten interpreter");
}

// A directory given through QIR_GLOBAL_TEMP is filled the same way: stamped too.
TEST(WindowedStamp, PresetDirectoryInterpreterIsStamped) {
  scratch s = make_scratch();
  std::string preset = s.dir + "\\preset";
  env_put(&s.env, "QIR_GLOBAL_TEMP", preset);
  launch l = run_launcher(probe_launcher_windowed(), {}, s);
  ASSERT_TRUE(l.report.valid) << describe(l);
  ASSERT_EQ(l.private_dir, preset);
  expect_same_bytes(read_or_fail(preset + "\\qirl_probe_windowed.exe"),
                    with_subsystem(read_or_fail(probe_payload()[0]), 2), "interpreter");
}

TEST(WindowedStamp, ConsoleLauncherWritesThePayloadUnchanged) {
  scratch s = make_scratch();
  launch l = run_launcher(probe_launcher(), {}, s);
  ASSERT_TRUE(l.report.valid) << describe(l);
  EXPECT_EQ(l.run.err.find("assertion failed"), std::string::npos) << l.run.err;
  expect_same_bytes(read_or_fail(l.private_dir + "\\qirl_probe.exe"), read_or_fail(probe_payload()[0]), "interpreter");
}

}  // namespace
