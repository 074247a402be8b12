// Where a cold start reads the payload's bytes from: a file whose headers are this
// image's is read (even when its payload bytes were changed, which shows that the file
// and not memory was read); any other file, a missing one or one cut short leaves the
// bytes, or the rest of them, to memory. The program carries a payload of its own, a
// fixture large enough to be read from the file.
#include "launcher/payload_source.h"
#include "tests/harness/scratch.h"
#include "tests/harness/wide.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

namespace {

payload_run the_run() {
  const payload_chunk* c = qir_payload_table[0].chunks;
  payload_run run;
  EXPECT_TRUE(next_payload_run(&c, &run));
  return run;
}

std::string in_memory() {
  payload_run run = the_run();
  return std::string(reinterpret_cast<const char*>(run.bytes), run.length);
}

std::string own_file() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_TRUE(n > 0 && n < MAX_PATH);
  std::string bytes;
  EXPECT_TRUE(read_file(path, &bytes));
  return bytes;
}

// The run (or its first length bytes) written through write_payload_run into a new
// file, and read back.
std::string written(const std::string& dir, uint64_t length = 0) {
  std::wstring out = wide_of_code_page(dir + "\\out.bin");
  private_write w;
  EXPECT_EQ(private_write_begin(&w, out.c_str(), nullptr), 0);
  payload_run run = the_run();
  if (length) run.length = length;
  EXPECT_EQ(write_payload_run(&w, run), 0);
  EXPECT_EQ(private_write_commit(&w, run.length), place_written);
  std::string bytes;
  EXPECT_TRUE(read_file(dir + "\\out.bin", &bytes));
  return bytes;
}

// A copy of this program with its payload bytes changed ('@' for each '7' of the
// fixture) and then changed by edit; its path.
template <typename Edit>
std::string changed_copy(const std::string& dir, size_t* payload_at, Edit edit) {
  std::string file = own_file();
  std::string payload = in_memory();
  *payload_at = file.find(payload.substr(0, 256));
  EXPECT_NE(*payload_at, std::string::npos);
  for (size_t i = 0; i < payload.size(); i++)
    if (file[*payload_at + i] == '7') file[*payload_at + i] = '@';
  edit(&file);
  std::string path = dir + "\\copy.exe";
  EXPECT_TRUE(write_file(path, file));
  return path;
}

std::string changed(std::string bytes) {
  for (char& c : bytes)
    if (c == '7') c = '@';
  return bytes;
}

TEST(PayloadSource, TheFixtureIsReadFromTheFileInSeveralPieces) {
  ASSERT_GE(the_run().length, payload_source_minimum);
  ASSERT_GT(the_run().length, 2 * payload_source_piece);
  ASSERT_NE(in_memory().find('7'), std::string::npos);
}

TEST(PayloadSource, OwnFileByDefault) {
  std::string dir = scratch_dir("payload_source_own");
  close_payload_source();
  EXPECT_TRUE(written(dir) == in_memory());
  close_payload_source();
}

TEST(PayloadSource, AFileOfThisImageIsRead) {
  std::string dir = scratch_dir("payload_source_same");
  size_t at;
  std::string copy = changed_copy(dir, &at, [](std::string*) {});
  ASSERT_EQ(open_payload_source(wide_of_code_page(copy).c_str()), 0);
  EXPECT_TRUE(written(dir) == changed(in_memory()));
  // A shorter run comes from memory all the same.
  uint64_t short_run = payload_source_minimum - 1;
  EXPECT_TRUE(written(dir, short_run) == in_memory().substr(0, short_run));
  close_payload_source();
}

TEST(PayloadSource, AnotherImageOrNoFileLeavesMemory) {
  struct {
    const char* what;
    size_t header_byte;  // changed in the copy's headers; 0: no file at all
  } cases[] = {
      {"another time stamp", 0x8},  // from the PE signature
      {"another section table", 4 + 20 + 240 + 12},
      {"no file", 0},
  };
  for (const auto& c : cases) {
    std::string dir = scratch_dir("payload_source_other");
    size_t at;
    std::string copy = changed_copy(dir, &at, [&](std::string* file) {
      uint32_t pe;
      std::memcpy(&pe, file->data() + 0x3c, 4);
      if (c.header_byte) (*file)[pe + c.header_byte] ^= 0x5a;
    });
    if (!c.header_byte) copy += ".missing";
    EXPECT_EQ(open_payload_source(wide_of_code_page(copy).c_str()), -1) << c.what;
    EXPECT_TRUE(written(dir) == in_memory()) << c.what;
    close_payload_source();
  }
}

TEST(PayloadSource, AFileCutShortGivesTheRestFromMemory) {
  std::string dir = scratch_dir("payload_source_short");
  size_t at;
  // Cut inside the second piece: one whole piece and part of the next come from the file.
  size_t keep = payload_source_piece + 12345;
  std::string copy = changed_copy(dir, &at, [&](std::string* file) { file->resize(at + keep); });
  ASSERT_EQ(open_payload_source(wide_of_code_page(copy).c_str()), 0);
  std::string memory = in_memory();
  EXPECT_TRUE(written(dir) == changed(memory.substr(0, keep)) + memory.substr(keep));
  close_payload_source();
}

}  // namespace
