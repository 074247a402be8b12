// The Windows leaf's idioms under Wine: joins, text conversion, the program's own path,
// file kinds, listings, system errors' texts and the handle owner.
#include "win/dir_listing.h"
#include "win/file_kind.h"
#include "win/full_path.h"
#include "win/handle.h"
#include "win/module_path.h"
#include "win/path_join.h"
#include "win/system_error.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes ownership of a malloc'd result: copies it, frees it, and shows nullptr as "(null)" so a
// failure compares as text.
std::string taken(char* s) {
  std::string out = s ? s : "(null)";
  std::free(s);
  return out;
}

// The empty-name case shows the separator is still added: "C:\Temp" and "" give "C:\Temp\".
TEST(PathJoin, OneSeparatorBetweenTheParts) {
  struct {
    const char *dir, *name, *joined;
  } cases[] = {
      {"C:\\Temp", "qir-6a", "C:\\Temp\\qir-6a"},
      {"C:\\Temp\\", "qir-6a", "C:\\Temp\\qir-6a"},
      {"C:\\", "x", "C:\\x"},
      {"\\", "qir-6a", "\\qir-6a"},  // never "\\qir-6a", a network share
      {"dir/", "x", "dir/x"},
      {"C:\\Temp", "", "C:\\Temp\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(taken(path_join(c.dir, c.name)), c.joined) << c.dir << " + " << c.name;
  EXPECT_EQ(taken(text_concat("C:\\b\\temp-1", ".clean")), "C:\\b\\temp-1.clean");
  EXPECT_FALSE(ends_in_separator(""));
  EXPECT_TRUE(ends_in_separator("C:\\"));
  EXPECT_TRUE(ends_in_separator("a/"));
  EXPECT_FALSE(ends_in_separator("a"));
}

TEST(FullPath, RelativeNamesTakeTheCurrentDirectoryAndDotsGo) {
  char current[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof current, current);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof current);
  std::string here(current);
  // A backslash is added only when the current directory lacks one, as at a drive root, so
  // expected paths match GetFullPathNameA's form.
  if (here.back() != '\\') here += '\\';
  struct {
    const char* path;
    std::string full;
  } cases[] = {
      {"app.exe", here + "app.exe"},
      {"sub\\..\\app.exe", here + "app.exe"},
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\a/b", "C:\\a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(taken(full_path_narrow(c.path)), c.full) << c.path;
  // "." and ".." are resolved and a slash becomes a backslash without touching the disk, while an
  // empty path gives nullptr.
  EXPECT_EQ(taken(full_path_narrow("")), "(null)");
}

TEST(TextConversion, Utf8RoundTripAndEmptyText) {
  // The last character lies outside the 16-bit range and becomes a surrogate pair in UTF-16, so
  // the round trip covers pairs too.
  const char utf8[] = "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5 \xf0\x9f\x98\x80";  // two-, three- and four-byte characters
  wchar_t* wide = wide_from(utf8, std::strlen(utf8), CP_UTF8);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(wide), L"gr\u00fc\u00df \u65e5 \U0001F600");
  EXPECT_EQ(taken(narrow_from(wide, std::wcslen(wide), CP_UTF8)), utf8);
  std::free(wide);

  // Empty text still yields an allocated, terminated string, not nullptr.
  wchar_t* empty = wide_from("", 0, CP_UTF8);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], L'\0');
  std::free(empty);
  EXPECT_EQ(taken(narrow_from(L"", 0, CP_UTF8)), "");
  // A length shorter than the text converts that much only.
  EXPECT_EQ(taken(narrow_from(L"abc", 2, CP_UTF8)), "ab");
}

TEST(ModulePath, BothFormsNameThisProgram) {
  wchar_t* wide = module_path_wide();
  char* narrow = module_path_narrow();
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(narrow, nullptr);
  // The reference read uses a MAX_PATH buffer, so the test binary's path must fit in it. The
  // narrow form must equal the wide one converted through the ANSI page.
  wchar_t expected[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, expected, MAX_PATH);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::wstring(wide), std::wstring(expected, n));
  EXPECT_EQ(taken(narrow_from(wide, std::wcslen(wide), CP_ACP)), narrow);
  std::string name = narrow;
  EXPECT_NE(name.find("win_test.exe"), std::string::npos) << name;
  std::free(wide);
  std::free(narrow);
}

TEST(FileKind, LinksAreNeitherRealDirectoriesNorRealFiles) {
  struct {
    DWORD attributes;
    bool directory, file, link;
  } cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, true, false, false},
      {FILE_ATTRIBUTE_NORMAL, false, true, false},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, false, true, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, false, true},
      {FILE_ATTRIBUTE_REPARSE_POINT, false, false, true},
      {INVALID_FILE_ATTRIBUTES, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_real_directory(c.attributes), c.directory) << std::hex << c.attributes;
    EXPECT_EQ(is_real_file(c.attributes), c.file) << std::hex << c.attributes;
    // is_link is skipped for INVALID_FILE_ATTRIBUTES: all its bits are set, the reparse bit
    // included, and is_link is defined only for objects that exist.
    if (c.attributes != INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(is_link(c.attributes), c.link) << std::hex << c.attributes;
    }
  }
}

// A fresh directory in the working directory, removed with its files at the end.
struct scratch {
  std::string dir = "win_test_scratch";
  std::vector<std::string> files;
  scratch() {
    // An empty directory left from an earlier run is removed before the directory is created
    // again.
    RemoveDirectoryA(dir.c_str());
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  void add(const std::string& name) {
    files.push_back(dir + "\\" + name);
    // Creates the file empty; owned_handle closes it at the end of the call, so the listing and
    // the final deletion can reach it.
    owned_handle f(CreateFileA(files.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  }
  ~scratch() {
    for (const std::string& f : files) DeleteFileA(f.c_str());
    RemoveDirectoryA(dir.c_str());
  }
};

// Sorted, since FindNextFileA's order depends on the file system. A pattern matching nothing makes
// open_listing return -1 and gives an empty list.
std::vector<std::string> listed(const std::string& pattern) {
  std::vector<std::string> names;
  dir_listing listing;
  if (open_listing(&listing, pattern.c_str()) != 0) return names;
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) names.push_back(entry->cFileName);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DirListing, LeavesOutTheDotEntriesAndMatchesThePattern) {
  scratch s;
  EXPECT_TRUE(is_real_directory_at(s.dir.c_str()));
  EXPECT_TRUE(listed(s.dir + "\\*").empty()) << "an empty directory lists nothing, not . and ..";
  s.add("a.part");
  s.add(".hidden");
  // ".hidden" and "..x" start with dots yet must be listed: only the exact names "." and ".." are
  // dropped.
  s.add("..x");
  s.add("b.txt");
  EXPECT_EQ(listed(s.dir + "\\*"), (std::vector<std::string>{"..x", ".hidden", "a.part", "b.txt"}));
  EXPECT_EQ(listed(s.dir + "\\*.part"), (std::vector<std::string>{"a.part"}));
  EXPECT_TRUE(listed(s.dir + "\\none-*").empty());
  std::vector<std::string> whole;
  dir_listing listing;
  // A dir that ends in its separator gets no second one, so the pattern is "win_test_scratch\*"
  // and lists the same names.
  ASSERT_EQ(open_dir_listing(&listing, s.dir + "\\"), 0) << "a folder with its separator";
  while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) whole.push_back(entry->cFileName);
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, listed(s.dir + "\\*"));
  // A directory that does not exist behaves like no match: an empty list.
  EXPECT_TRUE(listed("win_test_no_such_dir\\*").empty());
  EXPECT_FALSE(is_real_directory_at((s.dir + "\\b.txt").c_str()));
}

// Filling the buffer with 'x' first means a missing terminator shows up as a string of the whole
// size.
std::string described(DWORD error, size_t size = 600) {
  std::vector<char> out(size, 'x');
  describe_system_error(error, out.data(), size);
  return std::string(out.data(), strnlen(out.data(), size));
}

TEST(SystemError, TheCodeThenTheSystemsTextOnOneLine) {
  std::string missing = described(ERROR_FILE_NOT_FOUND);
  // The decimal code comes first, then the system's text, with no line break, closing full stop or
  // trailing space.
  ASSERT_EQ(missing.rfind("error 2: ", 0), 0u) << missing;
  EXPECT_GT(missing.size(), 9u) << missing;
  EXPECT_EQ(missing.find_first_of("\r\n"), std::string::npos) << missing;
  EXPECT_NE(missing.back(), '.') << missing;
  EXPECT_NE(missing.back(), ' ') << missing;
  // An HRESULT, as WinVerifyTrust returns, in hex.
  std::string bad_digest = described(0x80096010);
  EXPECT_EQ(bad_digest.rfind("error 0x80096010", 0), 0u) << bad_digest;
  // A code the system has no text for: the number alone.
  EXPECT_EQ(described(0x20001234), "error 536875572");
  // Cut to fit, always ended.
  EXPECT_EQ(described(ERROR_FILE_NOT_FOUND, 8), "error 2");
  // Size 12 keeps 11 characters and the terminator, the full message cut short. Size 8 holds
  // exactly "error 2", and size 1 leaves only the terminator.
  EXPECT_EQ(described(ERROR_FILE_NOT_FOUND, 12), missing.substr(0, 11));
  EXPECT_EQ(described(ERROR_FILE_NOT_FOUND, 1), "");
}

TEST(OwnedHandle, ClosesWhenItGoesAndHandsOnWhenReleased) {
  // An event is a handle whose closing GetHandleInformation can detect, which fails once the
  // handle is closed.
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  DWORD flags = 0;
  {
    owned_handle owner(event);
    EXPECT_TRUE(owner);
    // Moving empties the source, so only moved closes the event when the scope ends.
    owned_handle moved(static_cast<owned_handle&&>(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), event);
  }
  EXPECT_FALSE(GetHandleInformation(event, &flags)) << "closed once its owner went";

  HANDLE kept = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  {
    owned_handle owner(kept);
    // release returns the handle and empties the owner, so its destructor closes nothing and the
    // event must be closed by hand below.
    EXPECT_EQ(owner.release(), kept);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(GetHandleInformation(kept, &flags)) << "a released handle stays open";
  CloseHandle(kept);
  // An owner built from INVALID_HANDLE_VALUE tests false, and its destructor calls no CloseHandle.
  EXPECT_FALSE(owned_handle(INVALID_HANDLE_VALUE)) << "INVALID_HANDLE_VALUE is no handle";
}

}  // namespace
