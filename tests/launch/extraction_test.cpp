// Writing the payload into the private directory: every file with the payload's bytes
// (a large one too), a file of the right size left alone, one of another size written
// again.
#include "tests/launch/launch_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>

namespace {

std::string bytes_of(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(read_file(path, &bytes)) << path;
  return bytes;
}

// Names in the private directory, in payload order: the interpreter under the
// launcher's base name, then the libraries.
std::vector<std::string> written_names() {
  std::vector<std::string> names = {"qirl_probe.exe"};
  for (const std::string& name : probe_library_names()) names.push_back(name);
  return names;
}

TEST(Extraction, EveryFileCarriesThePayloadsBytes) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  env_put(&c.env, "PROBE_ACTIONS", "load:qirfix1.dll;load:qirfix3.dll;load:qirfix9.dll");
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  // The libraries are usable from beside the interpreter.
  EXPECT_EQ(r.out, "loaded qirfix1.dll\nloaded qirfix3.dll\ncannot load qirfix9.dll\nprobe out\n");
  std::vector<std::string> payload = probe_payload();
  std::vector<std::string> names = written_names();
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_TRUE(bytes_of(preset + "\\" + names[i]) == bytes_of(payload[i])) << names[i];
  std::vector<std::string> listed = list_dir(preset);
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(listed, sorted);
}

// A file of 8 MiB and more is copied from the launcher's own file instead of its mapped
// image: every file still carries the payload's bytes.
TEST(Extraction, ALargeFileCarriesThePayloadsBytesToo) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  run_result r = run(artefact("tests/launch/qirl_probe_large.exe"), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  std::vector<std::string> payload = probe_payload();
  payload.push_back(artefact("tests/launch/payload_source_fixture.txt"));
  std::vector<std::string> names = written_names();
  names[0] = "qirl_probe_large.exe";
  names.push_back("payload_source_fixture.txt");
  ASSERT_GE(bytes_of(payload.back()).size(), size_t{8} << 20);
  for (size_t i = 0; i < names.size(); i++)
    EXPECT_TRUE(bytes_of(preset + "\\" + names[i]) == bytes_of(payload[i])) << names[i];
}

// Files already present before the run, each in its own state.
TEST(Extraction, PresentFilesByTheirSize) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  ASSERT_TRUE(CreateDirectoryA(preset.c_str(), nullptr));
  std::vector<std::string> payload = probe_payload();

  // The interpreter, cut short as by a broken-off run: written again.
  std::string interpreter = preset + "\\qirl_probe.exe";
  ASSERT_TRUE(write_file(interpreter, bytes_of(payload[0]).substr(0, 4096)));
  // qirfix1.dll, right size, other bytes: left alone.
  std::string same_size(bytes_of(payload[1]).size(), 'A');
  ASSERT_TRUE(write_file(preset + "\\qirfix1.dll", same_size));
  // qirfix2.dll, longer than the payload's: written again from its start.
  std::string longer(bytes_of(payload[2]).size() + 777, 'B');
  ASSERT_TRUE(write_file(preset + "\\qirfix2.dll", longer));
  // qirfix3.dll, shorter: written again.
  ASSERT_TRUE(write_file(preset + "\\qirfix3.dll", std::string(100, 'C')));

  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  run_result r = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_TRUE(read_probe_report(c.report).valid);

  EXPECT_TRUE(bytes_of(interpreter) == bytes_of(payload[0]));
  EXPECT_TRUE(bytes_of(preset + "\\qirfix1.dll") == same_size);
  std::string fix2 = bytes_of(preset + "\\qirfix2.dll");
  std::string expected2 = bytes_of(payload[2]);
  // Whether the longer file is cut to size is left open; its start must be the payload's.
  ASSERT_GE(fix2.size(), expected2.size());
  EXPECT_TRUE(fix2.compare(0, expected2.size(), expected2) == 0);
  if (fix2.size() != expected2.size()) {
    EXPECT_TRUE(fix2.substr(expected2.size()) == std::string(777, 'B'));
  }
  EXPECT_TRUE(bytes_of(preset + "\\qirfix3.dll") == bytes_of(payload[3]));
}

// A second run over a complete directory writes nothing: the files are not touched.
TEST(Extraction, CompleteDirectoryIsNotRewritten) {
  launch_case c = make_case();
  std::string preset = c.dir + "\\preset";
  env_put(&c.env, "QIR_GLOBAL_TEMP", preset);
  run_result first = run(probe_launcher(), {}, c.options());
  ASSERT_EQ(first.exit_code, 0u) << first.err;

  // Mark every file with a write time far in the past; a rewrite would renew it.
  FILETIME old_time{0x18D64000u, 0x01B41E2Au};  // 1990-01-01 00:00 UTC
  for (const std::string& name : written_names()) {
    HANDLE file = CreateFileA((preset + "\\" + name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old_time));
    CloseHandle(file);
  }
  run_result second = run(probe_launcher(), {}, c.options());
  EXPECT_EQ(second.exit_code, 0u) << second.err;
  for (const std::string& name : written_names()) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA((preset + "\\" + name).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, old_time.dwHighDateTime) << name;
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, old_time.dwLowDateTime) << name;
  }
  EXPECT_EQ(list_dir(preset).size(), written_names().size());
}

}  // namespace
