// The update folder's names: where the folder lies for a program, and which of its
// names are copies.
#include "update_folder/update_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string folder_of(const std::string& program) {
  char* folder = update_folder_of(program);
  std::string s = folder ? folder : "<none>";
  std::free(folder);
  return s;
}

// The folder name is "." plus the program's file name plus ".update", in the program's own
// directory, with its separators kept as written. "C:app.exe" keeps its drive prefix and gives
// "C:.app.exe.update". A path with no file name gives none: one that ends in a separator, a bare
// drive, or an empty path.
TEST(UpdateFolder, LiesBesideTheProgramUnderItsName) {
  struct {
    const char* program;
    const char* folder;
  } cases[] = {
      {"Z:\\dir\\app.exe", "Z:\\dir\\.app.exe.update"},
      {"dir/sub/app.qir", "dir/sub/.app.qir.update"},
      {"Z:\\dir/mixed\\App.EXE", "Z:\\dir/mixed\\.App.EXE.update"},
      {"app.exe", ".app.exe.update"},
      {"C:app.exe", "C:.app.exe.update"},
      {"\\\\server\\share\\tool.exe", "\\\\server\\share\\.tool.exe.update"},
      {"C:\\", "<none>"},
      {"dir/", "<none>"},
      {"C:", "<none>"},
      {"", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_of(c.program), c.folder) << c.program;
}

// The buffer is copy_name_size bytes; the size check below shows a name fills all of it but the
// terminator.
std::string name_of(copy_kind kind, uint64_t ticks, uint32_t pid, uint32_t count) {
  char name[copy_name_size];
  make_copy_name(kind, ticks, pid, count, name);
  return name;
}

// Traced: the kind's prefix, then ticks as 16 lowercase hex digits, the pid as 8 and the count as
// 4, joined by dashes. So pid 0x1234 gives "00001234" and count 7 gives "0007". The all-ones
// values show the widest numbers still fit.
TEST(UpdateFolder, CopyNamesAreKnownBack) {
  std::string old_name = name_of(copy_kind::old_copy, 0x01d9abcdef012345ull, 0x1234, 7);
  EXPECT_EQ(old_name, "old-01d9abcdef012345-00001234-0007");
  EXPECT_EQ(old_name.size(), copy_name_size - 1);
  EXPECT_EQ(copy_kind_of(old_name), copy_kind::old_copy);
  std::string new_name = name_of(copy_kind::new_copy, ~0ull, 0xffffffffu, 0xffff);
  EXPECT_EQ(new_name, "new-ffffffffffffffff-ffffffff-ffff");
  EXPECT_EQ(copy_kind_of(new_name), copy_kind::new_copy);
  // The count keeps its last four digits: names stay of one length.
  EXPECT_EQ(name_of(copy_kind::old_copy, 1, 2, 0x12345), "old-0000000000000001-00000002-2345");
}

// The fields have fixed widths after one prefix, so text order follows ticks first. 0x0fffffff
// sorts before 0x10000000 even though its pid is larger. Equal ticks fall through to the pid, then
// the count.
TEST(UpdateFolder, NamesOfOneKindSortByTheirTime) {
  EXPECT_LT(name_of(copy_kind::old_copy, 0x0fffffff, 0xffffffff, 9), name_of(copy_kind::old_copy, 0x10000000, 1, 0));
  EXPECT_LT(name_of(copy_kind::old_copy, 5, 1, 0), name_of(copy_kind::old_copy, 5, 1, 1));
}

// Each case breaks one rule of the exact form and must give none. The cases cover missing fields,
// a five-digit count and uppercase hex. Others use an underscore for a dash, an unknown or
// capitalised kind, a non-hex digit, a field boundary moved, or an empty name.
TEST(UpdateFolder, OtherNamesAreNotCopies) {
  for (const char* name : {"lock", "old-", "old-01d9abcdef012345-00001234", "old-01d9abcdef012345-00001234-00071",
                           "old-01D9ABCDEF012345-00001234-0007", "old-01d9abcdef012345_00001234-0007",
                           "mid-01d9abcdef012345-00001234-0007", "Old-01d9abcdef012345-00001234-0007",
                           "old-01d9abcdef01234g-00001234-0007", "old-01d9abcdef012345-0000123-40007", ""})
    EXPECT_EQ(copy_kind_of(name), copy_kind::none) << name;
}

}  // namespace
