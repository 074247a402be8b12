/*
 * Unit tests for the launcher checks in launcher_image.h, run against the fake launcher from
 * test_support. They cover the PE image check, the clean slot's count, fill and value rules, the
 * cache-root record's search, fill and value rules, and check_launcher as a whole. Most tests take
 * a good fake launcher, spoil one thing in a copy, and expect -1 with a message that names that
 * one reason. The byte offsets they use follow the fake launcher's layout and the slot and record
 * formats, so a change to either means changing these tests.
 */
#include "tools/qirpack/image/launcher_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tools/qirpack/testing/test_support.h"

namespace {

// Copies n bytes starting at at. The caller keeps at + n within bytes; every use here reads a
// whole slot or record that the launcher holds.
std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n);
}

TEST(CheckPeImage, AcceptsMzAndPeSignatureAndRefusesTheRest) {
  struct bad_case {
    const char* what;
    // A plain function pointer, so each case's lambda must capture nothing.
    void (*spoil)(std::vector<uint8_t>*);
  };
  // Each case breaks one condition. The last one changes byte 0x83, and the expected -1 relies on
  // that byte lying inside the fake launcher's PE signature.
  const bad_case cases[] = {
      {"empty", [](std::vector<uint8_t>* b) { b->clear(); }},
      {"shorter than the DOS header", [](std::vector<uint8_t>* b) { b->resize(0x3f); }},
      {"no MZ", [](std::vector<uint8_t>* b) { (*b)[1] = 'X'; }},
      {"PE offset past the end",
       [](std::vector<uint8_t>* b) {
         uint32_t far = 0xfffffff0;
         std::memcpy(&(*b)[0x3c], &far, 4);
       }},
      {"PE offset at the last 3 bytes",
       [](std::vector<uint8_t>* b) {
         // The 4-byte signature needs offset + 4 <= size, so an offset of size - 3 leaves one byte
         // too few, and the partial fit must be refused.
         uint32_t at = static_cast<uint32_t>(b->size() - 3);
         std::memcpy(&(*b)[0x3c], &at, 4);
       }},
      {"wrong signature", [](std::vector<uint8_t>* b) { (*b)[0x83] = 'X'; }},
  };
  std::string err;
  EXPECT_EQ(check_pe_image(fake_launcher(), &err), 0) << err;
  for (const bad_case& c : cases) {
    std::vector<uint8_t> bytes = fake_launcher();
    c.spoil(&bytes);
    err.clear();
    EXPECT_EQ(check_pe_image(bytes, &err), -1) << c.what;
    // Every refusal carries the same wording, whatever its cause, so callers cannot tell these
    // cases apart by their message.
    EXPECT_NE(err.find("not a Windows executable"), std::string::npos) << c.what;
  }
}

TEST(CleanSlot, CountsOnlyCompleteUnfilledSlots) {
  size_t first = 0;
  // fake_launcher(n) holds n clean slots. *first is only checked where at least one slot is found.
  EXPECT_EQ(count_clean_slots(fake_launcher(0), &first), 0);
  EXPECT_EQ(count_clean_slots(fake_launcher(1), &first), 1);
  EXPECT_EQ(first, fake_slot_offset);
  EXPECT_EQ(count_clean_slots(fake_launcher(2), &first), 2);
  EXPECT_EQ(first, fake_slot_offset);

  // The marker with one blank too few, or without its NUL bytes, is no slot.
  std::vector<uint8_t> bytes = fake_launcher(1);
  // As the comment above says, +31 falls on the field's blank padding and +33 on a NUL behind it.
  // Changing either byte leaves no complete slot.
  bytes[fake_slot_offset + 31] = 'x';
  EXPECT_EQ(count_clean_slots(bytes, &first), 0);
  bytes = fake_launcher(1);
  bytes[fake_slot_offset + 33] = 1;
  EXPECT_EQ(count_clean_slots(bytes, &first), 0);
  // A slot ending exactly at the end of the file is found.
  bytes = fake_launcher(0);
  // An empty value makes slot_bytes give the unfilled 34-byte slot. Appended, it ends exactly at
  // the file's end, so the search must try the last possible start, bytes.size() - 34.
  std::vector<uint8_t> slot = slot_bytes("");
  bytes.insert(bytes.end(), slot.begin(), slot.end());
  EXPECT_EQ(count_clean_slots(bytes, &first), 1);
  EXPECT_EQ(first, bytes.size() - 34);
}

TEST(CleanSlot, FillWritesPrefixValueAndBlanksOnly) {
  const char* values[] = {"1", "0", "abcde"};
  for (const char* value : values) {
    std::vector<uint8_t> bytes = fake_launcher();
    std::vector<uint8_t> before = bytes;
    // "abcde" fills the 15-character field exactly, 10 characters of prefix plus 5. "1" leaves 4
    // blanks behind it.
    fill_clean_slot(&bytes, fake_slot_offset, value);
    ASSERT_EQ(bytes.size(), before.size());
    std::string field = std::string("QIR_CLEAN=") + value;
    field.resize(15, ' ');
    std::vector<uint8_t> expected = slot_bytes(field);
    EXPECT_EQ(slice(bytes, fake_slot_offset, 34), expected) << value;
    // Nothing outside the field changes.
    std::memcpy(&bytes[fake_slot_offset], slot_bytes("").data(), 34);
    // Writing the unfilled slot back must restore the whole file, which shows that the fill
    // touched only the 34 slot bytes.
    EXPECT_EQ(bytes, before) << value;
  }
}

TEST(CleanSlot, ValueRules) {
  struct value_case {
    std::string value;
    int expected;
  };
  // Accepted values are 1 to 5 printable ASCII characters without a blank. Each refused value
  // breaks one rule: length 0 or 6, a blank inside or at the end, a tab, an embedded NUL, DEL and
  // a two-byte UTF-8 letter.
  const value_case cases[] = {
      {"1", 0},
      {"0", 0},
      {"abcde", 0},
      {"no", 0},
      {"~!#$%", 0},
      {"", -1},
      {"abcdef", -1},
      {"a b", -1},
      {"1 ", -1},
      {"\t", -1},
      {std::string("a\0b", 3), -1},
      {"\x7f", -1},
      {"\xc3\xa9", -1},
  };
  for (const value_case& c : cases) {
    std::string err;
    EXPECT_EQ(check_clean_value(c.value, &err), c.expected) << '"' << c.value << '"';
    // A message is set exactly when the value is refused.
    EXPECT_EQ(err.empty(), c.expected == 0) << '"' << c.value << '"';
  }
}

TEST(CacheRootRecord, FoundOnlyWholeAndUnfilled) {
  size_t at = 0;
  std::string err;
  ASSERT_EQ(find_cache_root_record(fake_launcher(), &at, &err), 0) << err;
  EXPECT_EQ(at, fake_cache_root_offset);

  struct record_case {
    const char* what;
    void (*spoil)(std::vector<uint8_t>*);
    const char* reason;
  };
  // A record is 256 bytes: the 18-byte marker, then a 238-byte field. A nonzero last byte (+255),
  // a changed marker byte (+3), a filled field, or a copy of the record 0x300 further on each
  // makes the search fail with its own reason.
  const record_case cases[] = {
      {"none", [](std::vector<uint8_t>* b) { *b = fake_launcher(1, false); }, "no cache-root record found"},
      {"a byte of the field set", [](std::vector<uint8_t>* b) { (*b)[fake_cache_root_offset + 255] = 1; },
       "no cache-root record found"},
      {"the marker changed", [](std::vector<uint8_t>* b) { (*b)[fake_cache_root_offset + 3] = 'q'; },
       "no cache-root record found"},
      {"filled", [](std::vector<uint8_t>* b) { fill_cache_root(b, fake_cache_root_offset, "C:\\x"); },
       "already filled"},
      {"two",
       [](std::vector<uint8_t>* b) {
         std::copy(b->begin() + fake_cache_root_offset, b->begin() + fake_cache_root_offset + 256,
                   b->begin() + fake_cache_root_offset + 0x300);
       },
       "2 candidate cache-root records"},
  };
  for (const record_case& c : cases) {
    std::vector<uint8_t> bytes = fake_launcher();
    c.spoil(&bytes);
    err.clear();
    EXPECT_EQ(find_cache_root_record(bytes, &at, &err), -1) << c.what;
    EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
  }
}

TEST(CacheRootRecord, FillWritesTheTemplateAndNulBytesOnly) {
  // The fills run in this order. The 237-byte template, the longest accepted, overwrites the first
  // one, then the 4-byte template must clear what is left of it.
  const std::string templates[] = {"{LOCALAPPDATA}\\Vendor\\App", "C:\\" + std::string(234, 'x'), "C:\\y"};
  std::vector<uint8_t> bytes = fake_launcher();
  const std::vector<uint8_t> before = bytes;
  // Filled over a longer template, a shorter one leaves none of it behind.
  for (const std::string& text : templates) {
    fill_cache_root(&bytes, fake_cache_root_offset, text);
    ASSERT_EQ(bytes.size(), before.size());
    // Marker, text, then NUL bytes to the 256-byte end. For 237 bytes of text that makes 18 + 237
    // = 255 bytes, so exactly one NUL closes the field.
    std::vector<uint8_t> expected(256, 0);
    std::memcpy(expected.data(), "__QIR_CACHE_ROOT__", 18);
    std::memcpy(expected.data() + 18, text.data(), text.size());
    EXPECT_EQ(slice(bytes, fake_cache_root_offset, 256), expected) << text;
    std::string read;
    EXPECT_TRUE(has_filled_cache_root(bytes, &read));
    EXPECT_EQ(read, text);
    // Putting back the original 256 record bytes must restore the file, which shows the fill wrote
    // inside the record only.
    std::vector<uint8_t> restored = bytes;
    std::memcpy(&restored[fake_cache_root_offset], before.data() + fake_cache_root_offset, 256);
    EXPECT_EQ(restored, before) << text;
  }
  // An unfilled record's field is all NUL, which must not count as filled.
  EXPECT_FALSE(has_filled_cache_root(fake_launcher()));
}

TEST(CacheRootRecord, ValueRules) {
  struct value_case {
    std::string text;
    const char* reason;  // nullptr: accepted
  };
  // The 238-byte field takes at most 237 bytes of text, so one NUL always ends it. "C:\" plus 234
  // x's makes 237 and passes; one more x is refused for its length. The other cases cover an
  // unclosed brace, an unknown placeholder, an empty %% pair, a relative folder and a line break.
  const value_case cases[] = {
      {"{LOCALAPPDATA}\\QIR", nullptr},
      {"{PROGRAMDATA}\\Vendor\\App", nullptr},
      {"{EXE_DIR}\\runtime-cache", nullptr},
      {"%SystemDrive%\\QIR", nullptr},
      {"\\\\server\\share\\qir", nullptr},
      {"C:\\" + std::string(234, 'x'), nullptr},
      {"C:\\" + std::string(235, 'x'), "238 bytes"},
      {"{LOCALAPPDATA", "malformed at \"{LOCALAPPDATA\""},
      {"{TMP}\\x", "{TMP} is no placeholder"},
      {"%%\\x", "malformed at \"%%\""},
      {"qir-cache", "not an absolute folder"},
      {"C:\\line\nbreak", "malformed"},
  };
  for (const value_case& c : cases) {
    std::string err;
    EXPECT_EQ(check_cache_root_value(c.text, &err), c.reason ? -1 : 0) << c.text << ": " << err;
    if (c.reason) {
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.text << ": " << err;
    }
  }
}

TEST(CheckLauncher, RefusesEachBadLauncherWithItsReason) {
  struct launcher_case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;  // nullptr: accepted
  };
  std::vector<uint8_t> filled = fake_launcher();
  fill_clean_slot(&filled, fake_slot_offset, "1");
  std::vector<uint8_t> packed = fake_launcher();
  // Appended behind a good launcher, these bytes make its end look like an archive trailer.
  const uint8_t tail[18] = {0, 'C', 'A', 'C', 'H', 'E', 0, 0, 0, 46, '\n', 'Q', 'I', 'R', '.', 'p', 'm', '\n'};
  packed.insert(packed.end(), tail, tail + sizeof tail);
  std::vector<uint8_t> not_pe = fake_launcher();
  not_pe[0] = 'N';

  // The filled slot leaves no unfilled slot, yet its reason must name the filled slot rather than
  // a missing one.
  const launcher_case cases[] = {
      {"good", fake_launcher(), nullptr},
      {"not PE", not_pe, "not a Windows executable"},
      {"no slot", fake_launcher(0), "no clean slot"},
      {"two slots", fake_launcher(2), "2 candidate clean slots"},
      {"filled slot", filled, "already filled"},
      {"trailer", packed, "already carries an appended archive"},
  };
  for (const launcher_case& c : cases) {
    size_t slot = 0;
    std::string err;
    int result = check_launcher(c.bytes, &slot, &err);
    if (!c.reason) {
      EXPECT_EQ(result, 0) << c.what << ": " << err;
      // On success, *slot names the one unfilled slot.
      EXPECT_EQ(slot, fake_slot_offset);
    } else {
      EXPECT_EQ(result, -1) << c.what;
      EXPECT_NE(err.find(c.reason), std::string::npos) << c.what << ": " << err;
    }
  }
}

}  // namespace
