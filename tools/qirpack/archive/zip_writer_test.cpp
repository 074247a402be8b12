/*
 * Writes archives into temporary files, reads them back into memory and parses them with
 * little-endian helpers of its own, independent of the writer's layout constants. The tests check
 * field values and offsets behind a prefix and the digest naming of the sink. They also check that
 * streamed entries are byte for byte the entries added whole, across stored, deflated and
 * scratch-file cases. Reader failures, changed content and a full disk must each surface as their
 * own message.
 */
#include "tools/qirpack/archive/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "tools/qirpack/testing/test_support.h"

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

// The spare byte beyond size means that a body inflating to more than size cannot pass as a
// correct one.
std::vector<uint8_t> inflate_raw(const uint8_t* data, size_t n, size_t size) {
  std::vector<uint8_t> out(size + 1);
  z_stream zs{};
  // Window bits of -15 read raw deflate, with no zlib header, which is what the writer emits.
  EXPECT_EQ(inflateInit2(&zs, -15), Z_OK);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  return out;
}

// Reads back an archive written behind a prefix with a small independent reader.
TEST(ZipWriter, EntriesReadBackWithOffsetsFromTheArchiveStart) {
  std::string text;
  // 200 similar lines compress well, so this entry is expected deflated (8). The 1000 random bytes
  // do not compress, so that entry is expected stored (0).
  for (int i = 0; i < 200; ++i) text += "print('hello from line " + std::to_string(i) + "')\n";
  std::vector<uint8_t> random(1000);
  std::mt19937 rng(5);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  struct entry {
    std::string name;
    std::vector<uint8_t> data;
    uint16_t method;
    std::string comment;
  };
  const entry entries[] = {
      {"main.lua", std::vector<uint8_t>(text.begin(), text.end()), 8, ""},
      {"data/noise.bin", random, 0, "recorded,shipped"},
      {"empty.txt", {}, 0, ""},
      {"caf\xc3\xa9.lua", {'x'}, 0, "shipped"},
  };

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  pack_sink sink;
  sink_start(&sink, f);
  // The archive is written after 777 bytes. Every offset read below is relative to a, the bytes
  // after the prefix, so passing shows that the offsets count from the archive's start.
  const std::string prefix(777, 'P');
  sink_write(&sink, prefix.data(), prefix.size());
  zip_writer zip;
  zip_begin(&zip, &sink);
  std::string err;
  for (const entry& e : entries) ASSERT_EQ(zip_add(&zip, e.name, e.data, e.comment, &err), 0) << err;
  ASSERT_EQ(zip_finish(&zip, &err), 0) << err;
  ASSERT_FALSE(sink.failed);

  std::vector<uint8_t> file(sink.written);
  std::rewind(f);
  ASSERT_EQ(std::fread(file.data(), 1, file.size(), f), file.size());
  std::fclose(f);
  std::vector<uint8_t> a(file.begin() + prefix.size(), file.end());

  // With no archive comment, the end record is its fixed 22 bytes at the very end. The entry
  // counts sit at 8 and 10, the directory size at 12, its offset at 16 and the comment length at
  // 20.
  size_t eocd = a.size() - 22;
  ASSERT_EQ(le32(a, eocd), 0x06054b50u);
  EXPECT_EQ(le16(a, eocd + 8), 4);
  EXPECT_EQ(le16(a, eocd + 10), 4);
  EXPECT_EQ(le16(a, eocd + 20), 0);  // no comment
  size_t at = le32(a, eocd + 16);
  // The central directory must end exactly where the end record begins.
  EXPECT_EQ(at + le32(a, eocd + 12), eocd);
  for (const entry& e : entries) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(le32(a, at), 0x02014b50u);
    uint16_t method = le16(a, at + 10);
    EXPECT_EQ(method, e.method);
    // Only the name with a byte of 0x80 or above carries the UTF-8 flag, 0x0800.
    EXPECT_EQ(le16(a, at + 8), e.name == "caf\xc3\xa9.lua" ? 0x0800 : 0);
    EXPECT_EQ(le16(a, at + 12), 0);       // time 00:00:00
    // DOS date = (year - 1980) << 9 | month << 5 | day, so 1980-01-01 gives 0 | 1 << 5 | 1 =
    // 0x0021.
    EXPECT_EQ(le16(a, at + 14), 0x0021);  // date 1980-01-01
    uint32_t crc = le32(a, at + 16), packed = le32(a, at + 20), size = le32(a, at + 24);
    EXPECT_EQ(size, e.data.size());
    EXPECT_EQ(crc, crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
    uint16_t name_len = le16(a, at + 28);
    // A central header is 46 fixed bytes followed by the name; the comment comes right after
    // because the extra length is zero.
    EXPECT_EQ(std::string(a.begin() + at + 46, a.begin() + at + 46 + name_len), e.name);
    EXPECT_EQ(le16(a, at + 30), 0);  // no extra field
    uint16_t comment_len = le16(a, at + 32);
    EXPECT_EQ(std::string(a.begin() + at + 46 + name_len, a.begin() + at + 46 + name_len + comment_len), e.comment);
    size_t local = le32(a, at + 42);
    ASSERT_EQ(le32(a, local), 0x04034b50u);
    EXPECT_EQ(le16(a, local + 8), method);
    EXPECT_EQ(le16(a, local + 12), 0x0021);
    EXPECT_EQ(le32(a, local + 14), crc);
    EXPECT_EQ(le16(a, local + 28), 0);  // no extra field
    // A local header is 30 fixed bytes, with the name length at 26. The extra length at 28 is
    // zero, so the body starts just after the name.
    const uint8_t* body = &a[local + 30 + le16(a, local + 26)];
    std::vector<uint8_t> content = method == 8 ? inflate_raw(body, packed, size)
                                               : std::vector<uint8_t>(body, body + packed);
    EXPECT_EQ(content, e.data);
    if (method == 8) {
      // Deflate is chosen only when it makes the body smaller.
      EXPECT_LT(packed, size);
    }
    // Steps to the next central header; this relies on the zero extra length checked above.
    at += 46 + name_len + comment_len;
  }
}

TEST(Sink, CacheNameIsTheDigestOfEverythingWritten) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  pack_sink sink;
  sink_start(&sink, f);
  // Two writes, one digest: the name covers the concatenation "abc".
  sink_write(&sink, "ab", 2);
  sink_write(&sink, "c", 1);
  char name[sha1_hex_size + 1];
  sink_cache_name(&sink, name);
  std::fclose(f);
  EXPECT_STREQ(name, "a9993e364706816aba3e25717850c26c9cd0d89d");  // SHA-1("abc")
  // The count covers both writes.
  EXPECT_EQ(sink.written, 3u);
}

// A reader over bytes in memory, in pieces of at most piece bytes, that can be made to
// fail or to change its content between its two readings.
struct memory_reading {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  size_t piece = 100000;
  // -1 never fails; a count of k lets k reads succeed and makes the next one fail.
  int reads_before_error = -1;
  // On rewind, flips the low bit of the last byte so that the second reading differs.
  bool change_on_rewind = false;
};

long long read_memory(void* context, uint8_t* buffer, size_t n, std::string* err) {
  auto* r = static_cast<memory_reading*>(context);
  if (r->reads_before_error == 0) {
    *err = "cannot read the test's bytes";
    return -1;
  }
  if (r->reads_before_error > 0) r->reads_before_error--;
  // k is the smallest of the request, the piece size and what remains. At the end k is 0, which
  // the writer takes as the end of the content.
  size_t k = std::min({n, r->piece, r->bytes.size() - r->at});
  std::copy(r->bytes.begin() + r->at, r->bytes.begin() + r->at + k, buffer);
  r->at += k;
  return static_cast<long long>(k);
}

int rewind_memory(void* context, std::string*) {
  auto* r = static_cast<memory_reading*>(context);
  r->at = 0;
  // An empty content stays unchanged, since it has no last byte to flip.
  if (r->change_on_rewind && !r->bytes.empty()) r->bytes.back() ^= 1;
  return 0;
}

// The archive one entry gives, through zip_add or through zip_add_stream with the given
// memory limit (the scratch file beside dir). Empty when adding it failed (*err says why).
std::vector<uint8_t> archive_of(const std::vector<uint8_t>& data, bool stream, size_t memory_limit,
                                const std::filesystem::path& dir, memory_reading* reading, std::string* err) {
  std::FILE* f = std::tmpfile();
  pack_sink sink;
  sink_start(&sink, f);
  zip_writer zip;
  zip_begin(&zip, &sink);
  // Only zip_add_stream uses the limit, so the 0 passed on the zip_add path has no effect.
  zip.memory_limit = memory_limit;
  // The scratch file goes beside a path inside the test directory, so the final emptiness check
  // can see any leftover.
  zip.spill_beside = dir / "out.exe";
  int rc = 0;
  if (stream) {
    reading->bytes = data;
    // The declared size equals the bytes served; the writer compares its deflated count against
    // it.
    byte_reader reader{reading, data.size(), read_memory, rewind_memory};
    rc = zip_add_stream(&zip, "big.bin", reader, "comment", err);
  } else {
    rc = zip_add(&zip, "big.bin", data, "comment", err);
  }
  if (rc == 0) rc = zip_finish(&zip, err);
  std::vector<uint8_t> out(sink.written);
  std::rewind(f);
  size_t got = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  // Even an archive with one empty entry has headers and a 22-byte end record, so an empty result
  // only ever means failure.
  if (rc != 0 || got != out.size()) return {};
  return out;
}

// Streaming gives the very bytes of the in-memory path whatever the content and however
// it is read and kept: deflated, stored, through the scratch file, in odd pieces.
TEST(ZipWriter, StreamedEntriesAreTheBytesOfWholeOnes) {
  std::filesystem::path dir = fresh_test_dir("zip_stream");
  std::mt19937 rng(7);
  // Random bytes barely compress. Text made of 977 repeating lines compresses well.
  std::vector<uint8_t> random(3'000'000), text, mixed;
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  for (int i = 0; text.size() < 3'000'000; i++) {
    std::string line = "line " + std::to_string(i % 977) + " of a compressible file\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  mixed = random;
  mixed.insert(mixed.end(), text.begin(), text.end());  // deflated smaller only thanks to its end
  struct stream_case {
    const char* what;
    const std::vector<uint8_t>* data;
    size_t memory_limit;
    size_t piece;
  };
  const std::vector<uint8_t> empty, one{'x'};
  // A limit of 1000 bytes forces a spill to the scratch file. Pieces of 65537, 4096 and 1 byte cut
  // reads at odd places.
  const stream_case cases[] = {
      {"text in memory", &text, 64u << 20, 100000},
      {"text through the scratch file", &text, 1000, 65537},
      {"random, stored", &random, 64u << 20, 100000},
      {"random, stored, scratch file", &random, 1000, 4096},
      {"random then text, deflated", &mixed, 1000, 1u << 20},
      {"empty", &empty, 1000, 1},
      {"one byte", &one, 1000, 1},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string err;
    memory_reading reading;
    reading.piece = c.piece;
    // The reference archive, built from the whole content through zip_add.
    std::vector<uint8_t> whole = archive_of(*c.data, false, 0, dir, nullptr, &err);
    ASSERT_FALSE(whole.empty()) << err;
    std::vector<uint8_t> streamed = archive_of(*c.data, true, c.memory_limit, dir, &reading, &err);
    EXPECT_EQ(streamed, whole) << err;
  }
  // The scratch file is gone as soon as it is made: nothing stands beside the output.
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(ZipWriter, StreamedEntriesFailWithTheirReaderOrAChangedFile) {
  std::filesystem::path dir = fresh_test_dir("zip_stream_errors");
  std::vector<uint8_t> random(300000);
  std::mt19937 rng(9);
  for (uint8_t& b : random) b = static_cast<uint8_t>(rng());
  std::string err;
  memory_reading failing;
  failing.reads_before_error = 1;
  // The first read succeeds and the second fails, and the reader's own message comes back
  // unchanged.
  EXPECT_TRUE(archive_of(random, true, 1000, dir, &failing, &err).empty());
  EXPECT_EQ(err, "cannot read the test's bytes");
  memory_reading changing;
  changing.change_on_rewind = true;  // stored: read a second time, and found changed
  EXPECT_TRUE(archive_of(random, true, 1000, dir, &changing, &err).empty());
  EXPECT_EQ(err, "\"big.bin\" changed while it was being packed");
}

// A full disk is said as such, not as some rule of the archive that the short count of
// written bytes would seem to break.
TEST(ZipWriter, AWriteErrorIsReportedAsItIs) {
  struct stat st;
  // Needs the /dev/full character device, where every write fails for lack of space.
  ASSERT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode)) << "/dev/full is no device here";
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Unbuffered, so the failure comes back from fwrite itself, where the sink checks it, not at a
  // later flush.
  std::setvbuf(full, nullptr, _IONBF, 0);
  pack_sink sink;
  sink_start(&sink, full);
  zip_writer zip;
  zip_begin(&zip, &sink);
  std::string err;
  EXPECT_EQ(zip_add(&zip, "a.txt", std::vector<uint8_t>(1000, 'a'), "", &err), -1);
  std::fclose(full);
  // The strerror text for ENOSPC, passed through by write_failure instead of a message about the
  // archive's size.
  EXPECT_EQ(err, "cannot write the output: No space left on device");
}

}  // namespace
