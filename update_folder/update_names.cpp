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
  if (stamp.size() != copy_name_size - 1 - old_prefix.size()) return false;
  for (size_t i = 0; i < stamp.size(); i++) {
    bool dash = i == 16 || i == 25;
    if (dash ? stamp[i] != '-' : !is_lower_hex(stamp[i])) return false;
  }
  return true;
}

}  // namespace

char* update_folder_of(std::string_view program) {
  size_t name_at = program.size();
  while (name_at > 0 && !is_separator(program[name_at - 1])) name_at--;
  if (name_at == program.size()) return nullptr;
  size_t length = program.size() + folder_prefix.size() + folder_suffix.size();
  char* folder = static_cast<char*>(std::malloc(length + 1));
  if (!folder) return nullptr;
  char* at = folder;
  for (std::string_view piece : {program.substr(0, name_at), folder_prefix, program.substr(name_at), folder_suffix}) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  *at = '\0';
  return folder;
}

void make_copy_name(copy_kind kind, uint64_t ticks, uint32_t pid, uint32_t count, char out[copy_name_size]) {
  std::snprintf(out, copy_name_size, "%s%016llx-%08lx-%04x", kind == copy_kind::old_copy ? "old-" : "new-",
                static_cast<unsigned long long>(ticks), static_cast<unsigned long>(pid), count & 0xffffu);
}

copy_kind copy_kind_of(std::string_view name) {
  if (name.size() != copy_name_size - 1) return copy_kind::none;
  std::string_view stamp = name.substr(old_prefix.size());
  if (!is_stamp(stamp)) return copy_kind::none;
  if (name.substr(0, old_prefix.size()) == old_prefix) return copy_kind::old_copy;
  if (name.substr(0, new_prefix.size()) == new_prefix) return copy_kind::new_copy;
  return copy_kind::none;
}
