// Parsing the names of a run's leftovers: strict, since what matches may be removed.
#include "private_dir/leftover_name.h"

#include <cstring>

namespace {

bool ends_with(const char* s, size_t length, const char* suffix) {
  size_t n = std::strlen(suffix);
  return length >= n && std::memcmp(s + length - n, suffix, n) == 0;
}

}  // namespace

const char* parse_decimal_id(const char* s, unsigned long* value) {
  // A number with a leading zero is refused, but a lone "0" is allowed because its next byte is
  // not a digit. So "012" gives nullptr and "0" gives 0.
  if (*s < '0' || *s > '9' || (*s == '0' && s[1] >= '0' && s[1] <= '9')) return nullptr;
  unsigned long long v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + static_cast<unsigned>(*s - '0');
    // The limit is checked after every digit, so v stays far inside 64 bits. "4294967295" passes;
    // "4294967296" is refused.
    if (v > 0xFFFFFFFFull) return nullptr;
  }
  if (value) *value = static_cast<unsigned long>(v);
  return s;
}

bool parse_clean_mark(const char* name, unsigned long* pid, size_t* dir_length) {
  size_t length = std::strlen(name);
  // After the id and any "-<n>", the rest must be exactly ".clean". That refuses "temp-42x.clean"
  // and "temp-42.clean.clean".
  if (std::strncmp(name, "temp-", 5) != 0 || !ends_with(name, length, clean_mark_suffix)) return false;
  const char* end = parse_decimal_id(name + 5, pid);
  if (!end) return false;
  if (*end == '-') {
    unsigned long retry = 0;
    end = parse_decimal_id(end + 1, &retry);
    if (!end) return false;
  }
  if (std::strcmp(end, clean_mark_suffix) != 0) return false;
  *dir_length = static_cast<size_t>(end - name);
  return true;
}

bool parse_part_file(const char* name, unsigned long* pid) {
  size_t length = std::strlen(name);
  if (!ends_with(name, length, ".part")) return false;
  // Back from ".part" over the digits to the dot in front of them; a name must remain.
  size_t digits_end = length - 5;
  size_t start = digits_end;
  while (start > 0 && name[start - 1] >= '0' && name[start - 1] <= '9') start--;
  // start < 2 requires a dot and at least one byte before it. For ".12.part", start is 1 and the
  // name is refused. For "a.1.part", digits_end is 3, start is 2 and name[1] is the dot.
  if (start == digits_end || start < 2 || name[start - 1] != '.') return false;
  const char* end = parse_decimal_id(name + start, pid);
  // The parse must stop exactly at ".part". Leading zeros give nullptr and fail this comparison.
  return end == name + digits_end;
}
