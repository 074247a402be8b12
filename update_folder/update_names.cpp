/*
 * Builds and recognizes the names around a program's update folder. update_folder_of derives the
 * folder's path from the program's path. make_copy_name writes a copy's fixed 34-character name.
 * copy_kind_of accepts only names in exactly that form.
 */
#include "update_folder/update_names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::string_view folder_prefix = ".";
constexpr std::string_view folder_suffix = ".update";
constexpr std::string_view old_prefix = "old-";
constexpr std::string_view new_prefix = "new-";

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether stamp is 16, 8 and 4 lower-case hex digits joined by '-'.
bool is_stamp(std::string_view stamp) {
  // The stamp is the 34-character name minus its 4-character prefix: 30 characters, with dashes at
  // 16 and 25.
  if (stamp.size() != copy_name_size - 1 - old_prefix.size()) return false;
  for (size_t i = 0; i < stamp.size(); i++) {
    bool dash = i == 16 || i == 25;
    if (dash ? stamp[i] != '-' : !is_lower_hex(stamp[i])) return false;
  }
  return true;
}

}  // namespace

// No substr here: its out-of-range throw would link the C++ runtime's exception and
// thread support into the launcher, whose start then pays for their set-up.
char* update_folder_of(std::string_view program) {
  size_t name_at = program.size();
  while (name_at > 0 && !is_separator(program[name_at - 1])) name_at--;
  // Nothing follows the last separator, as in "C:" or "dir\", so there is no file name.
  if (name_at == program.size()) return nullptr;
  size_t length = program.size() + folder_prefix.size() + folder_suffix.size();
  char* folder = static_cast<char*>(std::malloc(length + 1));
  if (!folder) return nullptr;
  char* at = folder;
  std::string_view folder_part(program.data(), name_at), name_part(program.data() + name_at, program.size() - name_at);
  // "C:\apps\app.exe" splits into "C:\apps\" and "app.exe", giving "C:\apps\.app.exe.update"; a
  // bare "app.exe" gives ".app.exe.update".
  for (std::string_view piece : {folder_part, folder_prefix, name_part, folder_suffix}) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  *at = '\0';
  return folder;
}

void make_copy_name(copy_kind kind, uint64_t ticks, uint32_t pid, uint32_t count, char out[copy_name_size]) {
  // Each field is zero-padded to its width. Count keeps only its low 16 bits, so 0x10003 prints as
  // 0003.
  std::snprintf(out, copy_name_size, "%s%016llx-%08lx-%04x", kind == copy_kind::old_copy ? "old-" : "new-",
                static_cast<unsigned long long>(ticks), static_cast<unsigned long>(pid), count & 0xffffu);
}

copy_kind copy_kind_of(std::string_view name) {
  if (name.size() != copy_name_size - 1) return copy_kind::none;
  // Both prefixes are four characters long, so skipping old_prefix's length reaches the stamp for
  // either kind.
  if (!is_stamp(std::string_view(name.data() + old_prefix.size(), name.size() - old_prefix.size())))
    return copy_kind::none;
  if (name.starts_with(old_prefix)) return copy_kind::old_copy;
  if (name.starts_with(new_prefix)) return copy_kind::new_copy;
  return copy_kind::none;
}
