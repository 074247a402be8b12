#include "formats/trailer_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pe/pe_fixture.h"
#include "pe/pe_headers.h"

namespace {

const char name40[] = "0123456789abcdef0123456789abcdef01234567";

// A packed file: a fixture image, archive_size bytes of archive, the trailer.
std::vector<uint8_t> packed_file(size_t archive_size) {
  std::vector<uint8_t> f = fixture_image();
  size_t image = f.size();
  f.resize(image + archive_size, 'A');
  uint8_t trailer[trailer_size];
  write_trailer(name40, static_cast<uint32_t>(archive_size + trailer_counted_size), trailer);
  f.insert(f.end(), trailer, trailer + trailer_size);
  return f;
}

// A source over bytes that records its reads and fails any read outside them.
struct recording_source {
  const std::vector<uint8_t>* bytes;
  int reads = 0;
  int outside = 0;
  bool fail = false;
};

int recording_read(void* context, uint64_t offset, void* buffer, size_t n) {
  auto* r = static_cast<recording_source*>(context);
  r->reads++;
  if (offset > r->bytes->size() || n > r->bytes->size() - offset) {
    r->outside++;
    return -1;
  }
  if (r->fail) return -1;
  std::memcpy(buffer, r->bytes->data() + offset, n);
  return 0;
}

struct lookup_result {
  int status;
  trailer_place place;
  int reads;
};

lookup_result look_up(const std::vector<uint8_t>& file, bool fail = false) {
  recording_source r{&file};
  r.fail = fail;
  byte_source source{recording_read, &r, file.size()};
  lookup_result out{};
  out.status = look_up_trailer(source, &out.place);
  EXPECT_EQ(r.outside, 0) << "read outside the file";
  out.reads = r.reads;
  return out;
}

TEST(TrailerLookup, FindsTheTrailerBeforeTheTableWhateverThePadding) {
  for (size_t archive = 100; archive < 108; archive++) {
    std::vector<uint8_t> unsigned_file = packed_file(archive);
    lookup_result plain = look_up(unsigned_file);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.place.end, unsigned_file.size());
    EXPECT_EQ(plain.place.signature_start, unsigned_file.size());
    EXPECT_EQ(plain.reads, 2);

    std::vector<uint8_t> file = unsigned_file;
    fixture_sign(&file);
    size_t padding = file.size() - 0x500 - unsigned_file.size();
    lookup_result found = look_up(file);
    ASSERT_EQ(found.status, 0) << "padding " << padding;
    EXPECT_EQ(found.place.end, unsigned_file.size()) << "padding " << padding;
    EXPECT_EQ(found.place.signature_start, file.size() - 0x500);
    EXPECT_EQ(std::memcmp(found.place.bytes, &unsigned_file[unsigned_file.size() - 58], 58), 0);
    EXPECT_EQ(found.reads, 2) << "the header block and the trailer's";
  }
}

TEST(TrailerLookup, TheMarkerIsExactlyItsSixBytes) {
  // Any single byte of the marker changed, in a file signed or not: no trailer.
  for (bool sign : {false, true}) {
    std::vector<uint8_t> packed = packed_file(100);
    size_t marker = packed.size() - 18;
    for (size_t i = 0; i < 6; i++) {
      for (int delta : {1, 0x20, 0x80, 0xff}) {
        std::vector<uint8_t> file = packed;
        file[marker + i] = static_cast<uint8_t>(file[marker + i] + delta);
        if (sign) fixture_sign(&file);
        EXPECT_EQ(look_up(file).status, -1) << "byte " << i << " + " << delta << " " << sign;
      }
    }
  }
}

TEST(TrailerLookup, ResigningOrASecondSignatureChangesNothing) {
  std::vector<uint8_t> file = packed_file(103);
  size_t end = file.size();
  fixture_sign(&file, 0x500);
  size_t start = file.size() - 0x500;
  for (uint32_t table : {0x508u, 0x9a0u, 8u}) {
    // A new table in place of the old one, as a re-signing or a nested signature
    // leaves it.
    file.resize(start);
    file.resize(start + table, 0x5a);
    store32(&file, fixture_directory_offset(pe_dir_security) + 4, table);
    lookup_result found = look_up(file);
    ASSERT_EQ(found.status, 0) << table;
    EXPECT_EQ(found.place.end, end) << table;
  }
}

TEST(TrailerLookup, ASignedFileWithoutTrailerHasNone) {
  std::vector<uint8_t> file = fixture_image();
  fixture_sign(&file);
  lookup_result r = look_up(file);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.place.signature_start, file.size() - 0x500);
  EXPECT_EQ(r.place.end, file.size());
}

TEST(TrailerLookup, AnUnusableSecurityDirectoryMeansNoSignature) {
  // Each case spoils a signed packed file. The trailer is then looked for only at the
  // very end, where the certificate table is: none, and no read outside the file.
  using spoil_fn = std::function<void(std::vector<uint8_t>*)>;
  const size_t entry = fixture_directory_offset(pe_dir_security);
  struct spoil_case {
    const char* what;
    spoil_fn spoil;
  };
  const spoil_case cases[] = {
      {"absent: four directories", [](auto* f) { store32(f, fixture_pe_offset + 24 + 108, 4); }},
      {"zero address and size", [&](auto* f) { store32(f, entry, 0), store32(f, entry + 4, 0); }},
      {"zero size", [&](auto* f) { store32(f, entry + 4, 0); }},
      {"past the end", [&](auto* f) { store32(f, entry + 4, 0x501); }},
      {"far past the end", [&](auto* f) { store32(f, entry, 0xfffffff0); }},
      {"ends before the end", [&](auto* f) { f->push_back(0); }},
      {"inside the headers",
       [&](auto* f) {
         store32(f, entry, 0x100);
         store32(f, entry + 4, static_cast<uint32_t>(f->size() - 0x100));
       }},
      {"no PE signature", [](auto* f) { (*f)[fixture_pe_offset] = 'X'; }},
      {"e_lfanew past the file", [](auto* f) { store32(f, 0x3c, 0x1200); }},
      {"optional header magic unknown", [](auto* f) { store16(f, fixture_pe_offset + 24, 1); }},
  };
  for (const spoil_case& c : cases) {
    std::vector<uint8_t> file = packed_file(101);
    fixture_sign(&file);
    c.spoil(&file);
    lookup_result r = look_up(file);
    EXPECT_EQ(r.status, -1) << c.what;
    EXPECT_EQ(r.place.signature_start, file.size()) << c.what;
    EXPECT_EQ(r.place.end, file.size()) << c.what;
  }
}

TEST(TrailerLookup, OnlyZeroPaddingOfAtMostSevenBytes) {
  struct gap_case {
    std::vector<uint8_t> gap;
    int expected;
  };
  // One case a line.
  // clang-format off
  const gap_case cases[] = {
      {{}, 0},
      {std::vector<uint8_t>(7, 0), 0},
      {std::vector<uint8_t>(8, 0), -1},
      {{0, 0, 1}, -1},
      {{1}, -1},
  };
  // clang-format on
  for (const gap_case& c : cases) {
    // The table sits right behind the gap: the file is signed by hand here, without
    // fixture_sign's alignment.
    std::vector<uint8_t> file = packed_file(100);
    file.insert(file.end(), c.gap.begin(), c.gap.end());
    uint32_t start = static_cast<uint32_t>(file.size());
    file.resize(start + 0x200, 0x11);
    store32(&file, fixture_directory_offset(pe_dir_security), start);
    store32(&file, fixture_directory_offset(pe_dir_security) + 4, 0x200);
    EXPECT_EQ(look_up(file).status, c.expected) << c.gap.size() << " gap bytes";
  }
}

TEST(TrailerLookup, SmallOrUnreadableFiles) {
  for (size_t size : {0, 1, 17, 57, 63}) {
    std::vector<uint8_t> file(size, 0);
    EXPECT_EQ(look_up(file).status, -1) << size;
  }
  // 58 bytes that are only a trailer: found at the end, as for a .qir archive with
  // nothing in it.
  std::vector<uint8_t> packed = packed_file(0);
  std::vector<uint8_t> bare(packed.end() - 58, packed.end());
  lookup_result r = look_up(bare);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.place.end, 58u);
  // Not a PE image (a .qir archive): one read of the headers, one of the trailer.
  std::vector<uint8_t> archive(5000, 'P');
  archive.insert(archive.end(), bare.begin(), bare.end());
  r = look_up(archive);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.reads, 2);
  // A source whose reads fail: no trailer, no signature.
  std::vector<uint8_t> file = packed_file(100);
  fixture_sign(&file);
  r = look_up(file, true);
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.place.signature_start, file.size());
}

TEST(TrailerLookup, MemorySourceReadsTheSameAsAFile) {
  std::vector<uint8_t> file = packed_file(104);
  size_t end = file.size();
  fixture_sign(&file);
  trailer_place place;
  ASSERT_EQ(look_up_trailer(memory_source(file), &place), 0);
  EXPECT_EQ(place.end, end);
  EXPECT_EQ(std::memcmp(place.bytes, name40, 40), 0);
}

}  // namespace
