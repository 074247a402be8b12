#include "tools/qirpack/archive/zip_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <random>

#include "tools/qirpack/testing/test_support.h"

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

std::vector<uint8_t> inflate_raw(const uint8_t* data, size_t n, size_t size) {
  std::vector<uint8_t> out(size + 1);
  z_stream zs{};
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

  size_t eocd = a.size() - 22;
  ASSERT_EQ(le32(a, eocd), 0x06054b50u);
  EXPECT_EQ(le16(a, eocd + 8), 4);
  EXPECT_EQ(le16(a, eocd + 10), 4);
  EXPECT_EQ(le16(a, eocd + 20), 0);  // no comment
  size_t at = le32(a, eocd + 16);
  EXPECT_EQ(at + le32(a, eocd + 12), eocd);
  for (const entry& e : entries) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(le32(a, at), 0x02014b50u);
    uint16_t method = le16(a, at + 10);
    EXPECT_EQ(method, e.method);
    EXPECT_EQ(le16(a, at + 8), e.name == "caf\xc3\xa9.lua" ? 0x0800 : 0);
    EXPECT_EQ(le16(a, at + 12), 0);       // time 00:00:00
    EXPECT_EQ(le16(a, at + 14), 0x0021);  // date 1980-01-01
    uint32_t crc = le32(a, at + 16), packed = le32(a, at + 20), size = le32(a, at + 24);
    EXPECT_EQ(size, e.data.size());
    EXPECT_EQ(crc, crc32(0, e.data.data(), static_cast<uInt>(e.data.size())));
    uint16_t name_len = le16(a, at + 28);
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
    const uint8_t* body = &a[local + 30 + le16(a, local + 26)];
    std::vector<uint8_t> content = method == 8 ? inflate_raw(body, packed, size)
                                               : std::vector<uint8_t>(body, body + packed);
    EXPECT_EQ(content, e.data);
    if (method == 8) {
      EXPECT_LT(packed, size);
    }
    at += 46 + name_len + comment_len;
  }
}

TEST(Sink, CacheNameIsTheDigestOfEverythingWritten) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  pack_sink sink;
  sink_start(&sink, f);
  sink_write(&sink, "ab", 2);
  sink_write(&sink, "c", 1);
  char name[sha1_hex_size + 1];
  sink_cache_name(&sink, name);
  std::fclose(f);
  EXPECT_STREQ(name, "a9993e364706816aba3e25717850c26c9cd0d89d");  // SHA-1("abc")
  EXPECT_EQ(sink.written, 3u);
}

}  // namespace
