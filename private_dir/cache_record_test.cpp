/*
 * Table-driven tests fix the parsing and naming rules that the cache code relies on. They cover
 * the one-line program record, the names that pruning may touch (cache, tombstone and fallback
 * directories) and tombstone names read back after being built. They also cover the day count read
 * from an optional text value, and two age checks against a tick clock. Each row's input is
 * streamed into the failure message, so a failing row names itself.
 */
#include "private_dir/cache_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgramRecord, OneLineEndedByALineFeed) {
  struct row {
    std::string bytes;
    bool ok;
    size_t path_length;
  };
  const row rows[] = {
      {"C:\\apps\\tool.exe\n", true, 16},
      {"x\n", true, 1},
      {"C:\\apps\\tool.exe", false, 0},  // cut off before its end
      {"\n", false, 0},                  // no path
      {"", false, 0},
      {"C:\\a\nC:\\b\n", false, 0},              // two lines
      {"C:\\a\r\n", false, 0},                   // a carriage return is no part of a path
      {std::string("C:\\a\0b\n", 7), false, 0},  // a zero byte would cut the comparison short
  };
  for (const row& r : rows) {
    // A sentinel value; the length is compared only for rows that parse, so a rejected record's
    // length is left unchecked.
    size_t length = 99;
    EXPECT_EQ(parse_program_record(r.bytes.data(), r.bytes.size(), &length), r.ok) << r.bytes;
    if (r.ok) {
      EXPECT_EQ(length, r.path_length) << r.bytes;
    }
  }
}

TEST(PruneNames, OnlyExactShapesMatch) {
  struct row {
    const char* name;
    bool cache, tomb_in_base, tomb_beside, fallback;
  };
  // The prefix of entries beside the base; it must match exactly, so a longer tag such as
  // "qir-6a6f65-" is refused.
  const char* beside = "qir-6a6f-";
  const row rows[] = {
      {"cache-0123456789abcdef0123456789abcdef01234567", true, false, false, false},
      {"cache-short", true, false, false, false},
      {"cache-", false, false, false, false},
      {"cache-..", false, false, false, false},
      {"Cache-abc", false, false, false, false},
      {"temp-42", false, false, false, false},
      {"tomb-42-0", false, true, false, false},
      {"tomb-42-17", false, true, false, false},
      {"tomb-42", false, false, false, false},
      {"tomb-042-1", false, false, false, false},
      {"tomb-42-1x", false, false, false, false},
      {"tomb-99999999999-1", false, false, false, false},
      {"qir-6a6f-tomb-7-3", false, false, true, false},
      {"qir-6a6f-0123456789abcdef", false, false, false, true},
      {"qir-6a6f-0123456789ABCDEF", false, false, false, false},
      {"qir-6a6f-0123456789abcde", false, false, false, false},
      {"qir-6a6f-0123456789abcdef0", false, false, false, false},
      {"qir-6a6f65-0123456789abcdef", false, false, false, false},  // another user's tag
      {"qir-6a6f", false, false, false, false},                     // the base itself
  };
  for (const row& r : rows) {
    EXPECT_EQ(is_cache_dir_name(r.name), r.cache) << r.name;
    EXPECT_EQ(is_tombstone_name(r.name, ""), r.tomb_in_base) << r.name;
    EXPECT_EQ(is_tombstone_name(r.name, beside), r.tomb_beside) << r.name;
    EXPECT_EQ(is_fallback_name(r.name, beside), r.fallback) << r.name;
  }
  // With an empty prefix, a bare sixteen-digit hex name still is not a fallback.
  EXPECT_FALSE(is_fallback_name("0123456789abcdef", ""));
}

TEST(PruneNames, TombstoneNamesParseBack) {
  char name[64];
  // The largest 32-bit unsigned number must round-trip, while the table rejects
  // "tomb-99999999999-1", so the first number is bounded.
  tombstone_name("", 4294967295ul, 12, name, sizeof name);
  EXPECT_STREQ(name, "tomb-4294967295-12");
  EXPECT_TRUE(is_tombstone_name(name, ""));
  tombstone_name("qir-6a6f-", 8, 0, name, sizeof name);
  EXPECT_STREQ(name, "qir-6a6f-tomb-8-0");
  EXPECT_TRUE(is_tombstone_name(name, "qir-6a6f-"));
  EXPECT_FALSE(is_fallback_name(name, "qir-6a6f-"));
}

TEST(CacheDays, VariableValues) {
  struct row {
    const char* value;
    unsigned days;
  };
  const row rows[] = {
      {nullptr, 30},
      {"", 30},
      {"0", 0},
      {"7", 7},
      {"365", 365},
      {"-1", 30},
      {"1.5", 30},
      {" 7", 30},
      {"7d", 30},
      {"00", 0},
      {"0030", 30},
      {"99999999999999999999999", max_cache_days},
      {"100001", max_cache_days},
  };
  // A null value is streamed as "(unset)", since streaming a null char pointer is undefined.
  // Rejected text falls back to 30, and too-large numbers clamp to max_cache_days.
  for (const row& r : rows) EXPECT_EQ(parse_cache_days(r.value), r.days) << (r.value ? r.value : "(unset)");
}

TEST(CacheAge, UnusedForMoreThanTheDays) {
  const uint64_t now = 130000000000000000ull;
  const uint64_t day = ticks_per_day;
  EXPECT_TRUE(unused_for(now - 60 * day, now, 30));
  // The boundary is strict: 30 days plus one tick counts as unused, but exactly 30 days does not.
  EXPECT_TRUE(unused_for(now - 30 * day - 1, now, 30));
  EXPECT_FALSE(unused_for(now - 30 * day, now, 30));
  EXPECT_FALSE(unused_for(now - 5 * day, now, 30));
  EXPECT_FALSE(unused_for(now - 60 * day, now, 0));   // age pruning off
  EXPECT_FALSE(unused_for(now + 60 * day, now, 30));  // from the future: not known to be old
  // max_cache_days turns age pruning off, just as 0 does.
  EXPECT_FALSE(unused_for(now - 60 * day, now, max_cache_days));
}

TEST(CacheAge, LastUseRefreshedOncePerDay) {
  const uint64_t now = 130000000000000000ull;
  const uint64_t day = ticks_per_day;
  // Staleness is symmetric: the last use is refreshed only when it lies more than one day behind
  // or ahead of now.
  EXPECT_FALSE(last_use_stale(now, now));
  EXPECT_FALSE(last_use_stale(now - day, now));
  EXPECT_TRUE(last_use_stale(now - day - 1, now));
  EXPECT_FALSE(last_use_stale(now + day, now));
  EXPECT_TRUE(last_use_stale(now + day + 1, now));
}

}  // namespace
