// Tests of the environment store on a block that each test installs as the runtime's.
#include "environment/env_store.h"

#include "environment/env_alloc_failing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <malloc.h>  // _msize
#include <stdlib.h>
#define env_block _environ
// The classic runtime's heap reports the size that was asked for.
static size_t allocated_size(void* p) { return _msize(p); }
#define HAVE_ALLOCATED_SIZE 1
#else
#include <unistd.h>
#define env_block environ
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Exported by the sanitizer runtime; GCC ships no header for them.
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" int __sanitizer_get_ownership(const volatile void* p);
// AddressSanitizer's allocator reports the exact size that was asked for, and whether
// a block is still allocated.
static size_t allocated_size(void* p) { return __sanitizer_get_allocated_size(p); }
static bool still_allocated(void* p) { return __sanitizer_get_ownership(p) != 0; }
#define HAVE_ALLOCATED_SIZE 1
#define HAVE_STILL_ALLOCATED 1
#endif
#endif

namespace {

class EnvStore : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    // The store never releases an entry string or its block, by design: what it
    // allocates during a test is left behind on purpose, not leaked by mistake.
    __lsan_disable();
#endif
    saved_block_ = env_block;
    saved_owned_ = env_owned;
  }

  void TearDown() override {
    env_block = saved_block_;
    env_owned = saved_owned_;
    env_test_alloc_countdown = -1;
    for (char* s : runtime_strings_) free(s);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }

  // Installs entries as the runtime's block, as at process start, with env_owned false.
  // One more entry lies after the terminator, where the store must never look. May be
  // called again within a test; what the store made before is simply left behind.
  void install(const std::vector<const char*>& entries) {
    runtime_block_.clear();
    for (const char* e : entries) runtime_block_.push_back(keep(strdup(e)));
    runtime_block_.push_back(nullptr);
    runtime_block_.push_back(keep(strdup("GHOST=behind the terminator")));
    runtime_pointers_ = runtime_block_;
    env_block = runtime_block_.data();
    env_owned = false;
  }

  char* keep(char* s) {
    runtime_strings_.push_back(s);
    return s;
  }

  // The entry pointers before the terminator.
  static std::vector<char*> slots() {
    std::vector<char*> out;
    for (char** p = env_block; *p != nullptr; p++) out.push_back(*p);
    return out;
  }

  static std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (char* s : slots()) out.push_back(s);
    return out;
  }

  // The runtime's slots still hold what they were installed with. (Resizing or freeing
  // them would be caught as well: the sanitizer rejects realloc of vector storage.)
  void expect_runtime_block_untouched() { EXPECT_EQ(runtime_block_, runtime_pointers_); }

  char** saved_block_ = nullptr;
  bool saved_owned_ = false;
  std::vector<char*> runtime_strings_;
  std::vector<char*> runtime_block_;
  std::vector<char*> runtime_pointers_;
};

using texts_t = std::vector<std::string>;

TEST_F(EnvStore, LookupMatchesWholeNamesWithoutRegardToAsciiCase) {
  install({"windir=C:\\W", "Path=C:\\bin", "TEMPDIR=td", "TEMP=t", "TMPDIR=xd", "TMP=x", "=C:=C:\\cur", "A=B=C",
           "dup=first", "DUP=second", "\344ber=u"});
  struct lookup_case {
    const char* name;
    const char* value;  // nullptr: no match
    int32_t slot;
  };
  const lookup_case cases[] = {
      {"WinDir", "C:\\W", 0},
      {"windir", "C:\\W", 0},
      {"PATH", "C:\\bin", 1},
      {"TEMP", "t", 3},  // passes over TEMPDIR
      {"TMP", "x", 5},   // passes over TMPDIR
      {"tmpdir", "xd", 4},
      {"TEM", nullptr, 0},
      {"TEMPD", nullptr, 0},
      {"TEMPDIRX", nullptr, 0},
      {"", "C:=C:\\cur", 6},     // length 0: the first entry that begins with "="
      {"=C:", "C:=C:\\cur", 6},  // likewise: only the part before "=" counts
      {"A", "B=C", 7},
      {"a=anything", "B=C", 7},
      {"A=B", "B=C", 7},
      {"Dup", "first", 8},  // the earlier of two
      {"\344ber", "u", 10},
      {"\344BER", "u", 10},
      {"\xc4"
       "BER",
       nullptr, 0},  // only A to Z fold, not other bytes
      {"GHOST", nullptr, 0},
      {"missing", nullptr, 0},
  };
  for (const lookup_case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t slot = 12345;
    char* value = env_lookup(c.name, &slot);
    EXPECT_EQ(env_get(c.name), value);
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr);
      EXPECT_EQ(slot, 12345);  // untouched on a miss
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_STREQ(value, c.value);
      EXPECT_EQ(slot, c.slot);
      EXPECT_EQ(value, env_block[c.slot] + strcspn(env_block[c.slot], "=") + 1);
    }
  }
}

TEST_F(EnvStore, LengthZeroNameMatchesNothingWithoutAnEntryBeginningWithEquals) {
  install({"A=1", "B=2"});
  EXPECT_EQ(env_get(""), nullptr);
  EXPECT_EQ(env_get("=C:"), nullptr);
}

TEST_F(EnvStore, AbsentNameOrBlockFindsNothing) {
  install({"A=1"});
  int32_t slot = 7;
  EXPECT_EQ(env_lookup(nullptr, &slot), nullptr);
  EXPECT_EQ(env_get(nullptr), nullptr);
  env_block = nullptr;
  EXPECT_EQ(env_lookup("A", &slot), nullptr);
  env_unset("A");
  EXPECT_EQ(slot, 7);
}

TEST_F(EnvStore, UnsetRemovesEveryMatchAndMovesLaterSlotsDown) {
  install({"dup=1", "A=a", "DUP=2", "B=b", "Dup=3"});
  char* a = env_block[1];
  char* b = env_block[3];
  char* old = env_get("DUP");
  env_unset("dUp=ignored");
  // Same block, later slots moved down, terminator included.
  EXPECT_EQ(env_block, runtime_block_.data());
  EXPECT_EQ(runtime_block_[0], a);
  EXPECT_EQ(runtime_block_[1], b);
  EXPECT_EQ(runtime_block_[2], nullptr);
  EXPECT_EQ(env_get("dup"), nullptr);
  // Removed strings are not released.
  EXPECT_STREQ(old, "1");
  EXPECT_FALSE(env_owned);
}

TEST_F(EnvStore, UnsetOfAbsentNameChangesNothing) {
  install({"A=1", "TEMPDIR=x", "=C:=C:\\"});
  env_unset("TEMP");
  env_unset("GHOST");
  env_unset("missing");
  expect_runtime_block_untouched();
  EXPECT_EQ(texts(), (texts_t{"A=1", "TEMPDIR=x", "=C:=C:\\"}));
}

TEST_F(EnvStore, UnsetOfLastEntryMovesTheTerminator) {
  install({"A=1", "B=2"});
  env_unset("b");
  EXPECT_EQ(runtime_block_[0], runtime_pointers_[0]);
  EXPECT_EQ(runtime_block_[1], nullptr);
  EXPECT_EQ(runtime_block_[2], nullptr);
  EXPECT_EQ(runtime_block_[3], runtime_pointers_[3]);  // beyond: never read, never written
  env_unset("A");
  EXPECT_EQ(runtime_block_[0], nullptr);
  EXPECT_EQ(env_get("A"), nullptr);
}

TEST_F(EnvStore, NotLongerValueIsWrittenInPlace) {
  install({"X=1", "Path=C:\\longer\\value"});
  char* entry = env_block[1];
  char* earlier = env_get("PATH");
  env_test_alloc_countdown = 0;  // any allocation would now fail
  ASSERT_EQ(env_set("PATH", "C:\\bin"), 0);
  EXPECT_EQ(env_test_alloc_countdown, 0);  // none was made
  env_test_alloc_countdown = -1;
  EXPECT_EQ(env_block[1], entry);       // same slot, same storage
  EXPECT_STREQ(entry, "Path=C:\\bin");  // the block's letter case stays
  EXPECT_STREQ(earlier, "C:\\bin");     // an earlier pointer reads the new text
  // Exactly as long is still in place.
  ASSERT_EQ(env_set("path", "D:\\bin"), 0);
  EXPECT_EQ(env_block[1], entry);
  EXPECT_STREQ(entry, "Path=D:\\bin");
  expect_runtime_block_untouched();
  EXPECT_FALSE(env_owned);
}

TEST_F(EnvStore, LongerValueMakesNewEntryInSameSlot) {
  install({"X=1", "Path=a", "Y=2"});
  char* entry = env_block[1];
  char* earlier = env_get("path");
  ASSERT_EQ(env_set("PATH", "C:\\bin"), 0);
  EXPECT_EQ(env_block, runtime_block_.data());  // no new slot needed
  EXPECT_NE(env_block[1], entry);
  EXPECT_EQ(texts(), (texts_t{"X=1", "PATH=C:\\bin", "Y=2"}));  // caller's case
  EXPECT_STREQ(earlier, "a");
  EXPECT_STREQ(entry, "Path=a");
  EXPECT_FALSE(env_owned);
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block[1]), strlen("PATH") + strlen("C:\\bin") + 2);
#endif
}

TEST_F(EnvStore, DuplicatesAreSetOnlyInTheEarlierEntry) {
  install({"dup=first", "DUP=second"});
  ASSERT_EQ(env_set("Dup", "1"), 0);
  EXPECT_EQ(texts(), (texts_t{"dup=1", "DUP=second"}));
  ASSERT_EQ(env_set("Dup", "longer"), 0);
  EXPECT_EQ(texts(), (texts_t{"Dup=longer", "DUP=second"}));
  EXPECT_STREQ(env_get("DUP"), "longer");
}

TEST_F(EnvStore, FirstAppendCopiesTheRuntimeBlock) {
  install({"A=1", "b=2", "=C:=C:\\"});
  char* earlier = env_get("A");
  ASSERT_EQ(env_set("New=Name", "v"), 0);
  EXPECT_TRUE(env_owned);
  EXPECT_NE(env_block, runtime_block_.data());
  // Same entry strings in the same order, then the new one; the ghost is not copied.
  std::vector<char*> expected(runtime_pointers_.begin(), runtime_pointers_.begin() + 3);
  std::vector<char*> now = slots();
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(std::vector<char*>(now.begin(), now.begin() + 3), expected);
  EXPECT_STREQ(now[3], "New=v");
  EXPECT_EQ(env_block[4], nullptr);
  expect_runtime_block_untouched();
  EXPECT_STREQ(earlier, "1");
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block), 5 * sizeof(char*));
  EXPECT_EQ(allocated_size(now[3]), strlen("New") + strlen("v") + 2);
#endif
}

TEST_F(EnvStore, FirstAppendToEmptyBlock) {
  install({});
  ASSERT_EQ(env_set("A", "1"), 0);
  EXPECT_TRUE(env_owned);
  EXPECT_EQ(texts(), (texts_t{"A=1"}));
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block), 2 * sizeof(char*));
#endif
}

TEST_F(EnvStore, LaterAppendsResizeTheOwnBlockToExactlyItsEntries) {
  install({"A=1", "B=2"});
  ASSERT_EQ(env_set("C", "3"), 0);
#ifdef HAVE_STILL_ALLOCATED
  char** first_own = env_block;
#endif
  ASSERT_EQ(env_set("D", "4"), 0);
#ifdef HAVE_STILL_ALLOCATED
  // Resized, not copied: a block that moved has been released.
  if (env_block != first_own) {
    EXPECT_FALSE(still_allocated(first_own));
  }
#endif
  ASSERT_EQ(env_set("E", "5"), 0);
  EXPECT_EQ(texts(), (texts_t{"A=1", "B=2", "C=3", "D=4", "E=5"}));
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block), 6 * sizeof(char*));  // 4 entries + 2 at the last append
#endif
  char** before = env_block;
  env_unset("B");
  env_unset("d");
  env_unset("a");
  EXPECT_EQ(env_block, before);  // removal does not shrink or move the block
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block), 6 * sizeof(char*));
#endif
  ASSERT_EQ(env_set("F", "6"), 0);
  EXPECT_EQ(texts(), (texts_t{"C=3", "E=5", "F=6"}));
  EXPECT_EQ(env_block[3], nullptr);
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block), 4 * sizeof(char*));  // smaller than before
#endif
  expect_runtime_block_untouched();
}

TEST_F(EnvStore, LeadingEqualsOfValueIsDroppedOnce) {
  struct value_case {
    const char* value;
    const char* stored;
  };
  const value_case cases[] = {
      {"=x", "x"}, {"==x", "=x"}, {"=", ""}, {"", ""}, {"x=y", "x=y"}, {"===", "=="},
  };
  for (const value_case& c : cases) {
    SCOPED_TRACE(c.value);
    // Once as a new variable, once over a longer value in place, once over a shorter one.
    for (const char* start : {"Other=1", "V=a value long enough", "V="}) {
      SCOPED_TRACE(start);
      install({start});
      ASSERT_EQ(env_set("V", c.value), 0);
      char* got = env_get("V");
      ASSERT_NE(got, nullptr);  // an empty value is an empty text, not nothing
      EXPECT_STREQ(got, c.stored);
      std::string entry = std::string(got - 2);
      EXPECT_EQ(entry, std::string("V=") + c.stored);
    }
  }
}

TEST_F(EnvStore, NameIsTakenUpToItsFirstEquals) {
  install({"A=1"});
  ASSERT_EQ(env_set("NEW=junk", "v"), 0);
  EXPECT_EQ(texts(), (texts_t{"A=1", "NEW=v"}));
  ASSERT_EQ(env_set("a=zz", "22"), 0);
  EXPECT_EQ(texts(), (texts_t{"a=22", "NEW=v"}));
#ifdef HAVE_ALLOCATED_SIZE
  EXPECT_EQ(allocated_size(env_block[1]), 3 + 1 + 2u);
#endif
}

TEST_F(EnvStore, EmptyNameWritesEntryBeginningWithEquals) {
  install({"A=1"});
  ASSERT_EQ(env_set("", "x"), 0);
  EXPECT_EQ(texts(), (texts_t{"A=1", "=x"}));
  EXPECT_STREQ(env_get(""), "x");
  // "=C:" has length 0 too, so it finds that same entry and replaces it.
  ASSERT_EQ(env_set("=C:", "D:\\"), 0);
  EXPECT_EQ(texts(), (texts_t{"A=1", "=D:\\"}));
  env_unset("=anything");
  EXPECT_EQ(texts(), (texts_t{"A=1"}));
}

TEST_F(EnvStore, ValuePointersStayReadableAcrossChanges) {
  install({"QIR_TEMP=C:\\Temp", "B=2"});
  char* temp = env_get("QIR_TEMP");
  // Set other variables from it, grow, move and shrink the block around it.
  for (const char* name : {"LD_LIBRARY_PATH", "LIBPATH", "LIBRARY_PATH", "PATH", "DYLD_LIBRARY_PATH", "SHLIB_PATH"}) {
    ASSERT_EQ(env_set(name, temp), 0);
  }
  env_unset("B");
  ASSERT_EQ(env_set("QIR_TEMP", "a much longer value than before"), 0);
  EXPECT_STREQ(temp, "C:\\Temp");
  EXPECT_STREQ(env_get("SHLIB_PATH"), "C:\\Temp");
  EXPECT_EQ(slots().size(), 7u);
}

TEST_F(EnvStore, FailedAllocationLeavesTheBlockAsItWas) {
  struct failure_case {
    const char* what;
    bool owned;  // the store's own block already installed
    const char* name;
    const char* value;
    int32_t countdown;
  };
  const failure_case cases[] = {
      {"new variable, runtime block, entry string", false, "NEW", "v", 0},
      {"new variable, runtime block, copy of the block", false, "NEW", "v", 1},
      {"new variable, own block, entry string", true, "NEW", "v", 0},
      {"new variable, own block, resize", true, "NEW", "v", 1},
      {"longer value, runtime block", false, "b", "longer", 0},
      {"longer value, own block", true, "b", "longer", 0},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.what);
    install({"A=1", "B=2"});
    if (c.owned) {
      ASSERT_EQ(env_set("OWN", "1"), 0);
    }
    char** block = env_block;
    std::vector<char*> before = slots();
    texts_t before_texts = texts();
#ifdef HAVE_ALLOCATED_SIZE
    size_t size = c.owned ? allocated_size(block) : 0;
#endif
    env_test_alloc_countdown = c.countdown;
    EXPECT_EQ(env_set(c.name, c.value), -1);
    EXPECT_EQ(env_test_alloc_countdown, -1);  // the hook fired
    EXPECT_EQ(env_block, block);
    EXPECT_EQ(env_owned, c.owned);
    EXPECT_EQ(slots(), before);
    EXPECT_EQ(texts(), before_texts);
#ifdef HAVE_ALLOCATED_SIZE
    if (c.owned) {
      EXPECT_EQ(allocated_size(env_block), size);
    }
#endif
    expect_runtime_block_untouched();
    // With memory back, the same call succeeds.
    ASSERT_EQ(env_set(c.name, c.value), 0);
    EXPECT_STREQ(env_get(c.name), c.value);
  }
}

}  // namespace
