// The archive reader through its DLL interface: entries come back byte for byte, and
// every kind of damage gives a message that names it.
#include "host/archive/qirzip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "host/archive/zip_fixture.h"

namespace {

// n bytes that are mostly the letters a to z in turn, with every seventh byte taken from a linear
// congruential sequence with a fixed seed, so every run builds the same bytes.
std::string bytes_0_to_255(size_t n) {
  std::string s;
  unsigned x = 12345;
  for (size_t i = 0; i < n; i++) {
    x = x * 1103515245 + 12345;
    s.push_back(static_cast<char>((i % 7 == 0) ? (x >> 16) & 0xff : 'a' + i % 26));
  }
  return s;
}

// The damage cases below address entries by their position in this list (0, 1, 2 and 5), so
// reordering it breaks them. Method 8 is deflated and 0 is stored. There is an empty entry of each
// kind and one entry of 200000 bytes.
const std::vector<fixture_entry>& sample_entries() {
  static const std::vector<fixture_entry> entries = {
      {"main.lua", "print('hello')\n", 8},
      {"lib/greet.lua", "return { hi = 1 }\n", 0},
      {"data/big.bin", bytes_0_to_255(200000), 8},
      {"empty-deflated.txt", "", 8},
      {"empty-stored.txt", "", 0},
      {"win\\style.lua", "return 2\n", 8},
  };
  return entries;
}

// Deflating the sample once keeps the many damage cases quick.
const fixture_zip& sample_zip() {
  // Built once for the whole test program; each case damages its own copy made by
  // make_packed_file, so the shared fixture stays intact.
  static const fixture_zip zip = make_fixture_zip(sample_entries());
  return zip;
}

struct opened {
  qz_archive* archive;
  std::string error;
  std::string path;
};

opened open_bytes(const std::string& bytes, int whole_file) {
  std::string path = write_temp_file(bytes);
  char error[1024] = "";
  qz_archive* a = qz_open(path.c_str(), whole_file, error, sizeof error);
  unlink(path.c_str());  // the reader keeps its descriptor
  // path is returned even though the file is gone, because damage messages are checked to name it.
  return {a, error, path};
}

std::string read_entry(qz_archive* a, const char* name, std::string* error) {
  char buffer[1024] = "";
  // Starting values that qz_read must replace. The message buffer is copied out even on success,
  // when it stays empty.
  size_t size = 12345;
  char* data = qz_read(a, name, &size, buffer, sizeof buffer);
  *error = buffer;
  if (!data) return "<none>";
  // qz_read promises a NUL after the counted bytes; for the empty entries this is data[0].
  EXPECT_EQ(data[size], '\0');
  std::string s(data, size);
  qz_free(data);
  return s;
}

TEST(QirZip, EntriesOfAPackedFileReadBackExactly) {
  const std::vector<fixture_entry>& entries = sample_entries();
  const fixture_zip& z = sample_zip();
  opened o = open_bytes(make_packed_file(std::string(3000, 'M'), z.bytes), 0);
  ASSERT_NE(o.archive, nullptr) << o.error;
  for (const fixture_entry& e : entries) {
    // The entry stored with a backslash in its name is looked up with a slash, so the reader must
    // turn backslashes into slashes.
    std::string name = e.name == "win\\style.lua" ? "win/style.lua" : e.name;
    std::string error;
    EXPECT_EQ(qz_contains(o.archive, name.c_str()), 1) << name;
    EXPECT_EQ(read_entry(o.archive, name.c_str(), &error), e.data) << name << ": " << error;
  }
  char error[1024] = "";
  EXPECT_EQ(qz_check_entries(o.archive, error, sizeof error), 0) << error;
  qz_close(o.archive);
}

TEST(QirZip, MissingEntriesAreReportedByName) {
  opened o = open_bytes(make_packed_file("MZ", sample_zip().bytes), 0);
  ASSERT_NE(o.archive, nullptr) << o.error;
  // Near misses: a missing suffix, a directory prefix, other letter case, a leading slash and the
  // empty name. Each must miss, because matching is exact.
  for (const char* name : {"nope.lua", "lib/greet", "lib", "Main.lua", "/main.lua", ""}) {
    std::string error;
    EXPECT_EQ(qz_contains(o.archive, name), 0) << name;
    EXPECT_EQ(read_entry(o.archive, name, &error), "<none>") << name;
    EXPECT_NE(error.find(std::string("no file '") + name + "'"), std::string::npos) << error;
  }
  qz_close(o.archive);
}

TEST(QirZip, ArchiveFileBeginsAtOffsetZeroWithOrWithoutTrailer) {
  std::string zip = sample_zip().bytes;
  // With an empty prefix, make_packed_file puts the zip at offset 0 followed by its trailer, so
  // both files start with the zip.
  for (const std::string& file : {zip, make_packed_file("", zip)}) {
    opened o = open_bytes(file, 1);
    ASSERT_NE(o.archive, nullptr) << o.error;
    std::string error;
    EXPECT_EQ(read_entry(o.archive, "lib/greet.lua", &error), "return { hi = 1 }\n") << error;
    qz_close(o.archive);
  }
}

TEST(QirZip, MissingFileIsReported) {
  char error[1024] = "";
  EXPECT_EQ(qz_open("/nonexistent/dir/app.exe", 0, error, sizeof error), nullptr);
  EXPECT_NE(std::string(error).find("cannot open /nonexistent/dir/app.exe"), std::string::npos) << error;
}

// Damage applied to the packed file: prefix (100 bytes), the zip, the trailer.
struct damage_case {
  const char* what;
  std::function<void(std::string& file, const fixture_zip& z)> damage;
  const char* entry;     // nullptr: opening fails; else reading this entry fails
  const char* expected;  // part of the message
};

// Makes gtest print a case by its description instead of by its bytes.
void PrintTo(const damage_case& c, std::ostream* os) { *os << c.what; }

constexpr size_t prefix_size = 100;

class QirZipDamage : public testing::TestWithParam<damage_case> {};

// Each case damages a fresh packed file. Either qz_open must fail, or, for damage inside one
// entry, opening succeeds and only that entry's read fails. In both cases the message must contain
// the expected text and the file's path.
TEST_P(QirZipDamage, GivesAClearMessage) {
  const damage_case& c = GetParam();
  const fixture_zip& z = sample_zip();
  std::string file = make_packed_file(std::string(prefix_size, 'M'), z.bytes);
  c.damage(file, z);
  opened o = open_bytes(file, 0);
  std::string error = o.error;
  if (c.entry) {
    ASSERT_NE(o.archive, nullptr) << o.error;
    EXPECT_EQ(read_entry(o.archive, c.entry, &error), "<none>");
    EXPECT_NE(error.find(std::string("entry '") + c.entry + "'"), std::string::npos) << error;
    // The check of the whole archive meets the same damage, whichever entry it is in.
    char check_error[1024] = "";
    EXPECT_EQ(qz_check_entries(o.archive, check_error, sizeof check_error), -1);
    EXPECT_EQ(std::string(check_error), error);
    qz_close(o.archive);
  } else {
    EXPECT_EQ(o.archive, nullptr);
  }
  EXPECT_NE(error.find(c.expected), std::string::npos) << error;
  // Requires a space before the path, so the path must stand as its own word in the message.
  EXPECT_NE(error.find(" " + o.path), std::string::npos) << "message must name the file: " << error;
}

// Offset of the i-th central header in the packed file: the fixture's offsets count from the zip's
// start, so prefix_size is added.
size_t cd(const fixture_zip& z, size_t i) { return prefix_size + z.central_offsets[i]; }

// Offsets just short of f.size() land in the trailer. prefix_size + z.end_offset plus 4, 8, 10 and
// 16 are the end record's disk, its two entry counts and its directory offset. cd() plus 8, 10,
// 16, 20, 24, 28 and 42 are a central header's flags, method, CRC, packed size, size, name length
// and local offset, as laid out in formats/zip_layout.h.
const damage_case damage_cases[] = {
    {"no trailer", [](std::string& f, const fixture_zip&) { f.resize(f.size() - 58); }, nullptr,
     "no application archive"},
    {"a file shorter than a trailer", [](std::string& f, const fixture_zip&) { f = "MZ"; }, nullptr,
     "no application archive"},
    {"trailer tag", [](std::string& f, const fixture_zip&) { f[f.size() - 3] = 'X'; }, nullptr, "trailer's tag"},
    {"trailer length past the start", [](std::string& f, const fixture_zip&) { f[f.size() - 12] = 0x7f; }, nullptr,
     "does not fit"},
    {"trailer length short of the zip",
     [](std::string& f, const fixture_zip&) { f[f.size() - 9] = static_cast<char>(f[f.size() - 9] - 1); }, nullptr,
     "not where its end record says"},
    {"end record signature", [](std::string& f, const fixture_zip& z) { f[prefix_size + z.end_offset] = 'Q'; }, nullptr,
     "no end of central directory"},
    {"central directory offset",
     [](std::string& f, const fixture_zip& z) {
       // Points the directory one byte past its true start, so the first header is not where the
       // end record says.
       put_le32(f, prefix_size + z.end_offset + 16, z.central_offsets[0] + 1);
     },
     nullptr, "not where its end record says"},
    {"multi-part archive", [](std::string& f, const fixture_zip& z) { put_le16(f, prefix_size + z.end_offset + 4, 1); },
     nullptr, "multi-part"},
    {"zip64 end record",
     [](std::string& f, const fixture_zip& z) {
       // Both counts become 0xffff, zip64_count_mark.
       put_le16(f, prefix_size + z.end_offset + 8, 0xffff);
       put_le16(f, prefix_size + z.end_offset + 10, 0xffff);
     },
     nullptr, "zip64"},
    {"central entry signature", [](std::string& f, const fixture_zip& z) { f[cd(z, 2)] = 'Q'; }, nullptr,
     "central directory entry is damaged"},
    {"entry count too high",
     [](std::string& f, const fixture_zip& z) {
       // The archive holds six entries; a count of seven makes the reader look for a seventh
       // header where the end record begins.
       put_le16(f, prefix_size + z.end_offset + 8, 7);
       put_le16(f, prefix_size + z.end_offset + 10, 7);
     },
     nullptr, "central directory entry is damaged"},
    {"entry count too low",
     [](std::string& f, const fixture_zip& z) {
       // A count of five leaves the sixth header unread inside the recorded directory size.
       put_le16(f, prefix_size + z.end_offset + 8, 5);
       put_le16(f, prefix_size + z.end_offset + 10, 5);
     },
     nullptr, "holds more than its entries"},
    {"name length past the directory", [](std::string& f, const fixture_zip& z) { put_le16(f, cd(z, 5) + 28, 500); },
     nullptr, "runs past the directory"},
    {"zip64 entry", [](std::string& f, const fixture_zip& z) { put_le32(f, cd(z, 1) + 24, 0xffffffff); }, nullptr,
     "zip64"},
    {"CRC in the directory", [](std::string& f, const fixture_zip& z) { f[cd(z, 2) + 16] ^= 1; }, "data/big.bin",
     "CRC mismatch"},
    {"a stored byte", [](std::string& f, const fixture_zip& z) { f[prefix_size + z.data_offsets[1] + 3] ^= 0x20; },
     "lib/greet.lua", "CRC mismatch"},
    {"deflate data cut short",
     [](std::string& f, const fixture_zip& z) {
       // The packed size becomes half the bytes between entry 2's data and entry 3's local header,
       // so inflate runs out of input.
       put_le32(f, cd(z, 2) + 20, (z.local_offsets[3] - z.data_offsets[2]) / 2);
     },
     "data/big.bin", "inflate failed"},
    {"invalid deflate data", [](std::string& f, const fixture_zip& z) { f[prefix_size + z.data_offsets[2]] = 0x07; },
     "data/big.bin", "inflate failed"},
    {"recorded size too small", [](std::string& f, const fixture_zip& z) { put_le32(f, cd(z, 2) + 24, 199999); },
     "data/big.bin", "more bytes than recorded"},
    {"recorded size too large", [](std::string& f, const fixture_zip& z) { put_le32(f, cd(z, 0) + 24, 16); },
     "main.lua", "fewer bytes than recorded"},
    {"stored sizes differ", [](std::string& f, const fixture_zip& z) { put_le32(f, cd(z, 1) + 24, 5); },
     "lib/greet.lua", "sizes differ"},
    {"unknown method", [](std::string& f, const fixture_zip& z) { put_le16(f, cd(z, 0) + 10, 12); }, "main.lua",
     "compression method 12"},
    {"encrypted entry", [](std::string& f, const fixture_zip& z) { put_le16(f, cd(z, 0) + 8, 1); }, "main.lua",
     "encrypted"},
    {"local header signature",
     [](std::string& f, const fixture_zip& z) { f[prefix_size + z.local_offsets[1] + 2] = 'x'; }, "lib/greet.lua",
     "local header"},
    {"local header offset inside the directory",
     [](std::string& f, const fixture_zip& z) { put_le32(f, cd(z, 0) + 42, z.end_offset - 10); }, "main.lua",
     "local header"},
    {"data past the entries", [](std::string& f, const fixture_zip& z) { put_le32(f, cd(z, 5) + 20, 100000); },
     "win/style.lua", "runs past the end of the entries"},
};

// Each case's description becomes its test name, with every character that is not a letter or
// digit turned into '_', because gtest parameter names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, QirZipDamage, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& info) {
                           std::string n;
                           for (const char* p = info.param.what; *p; p++)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
