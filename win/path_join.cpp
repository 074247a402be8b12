/*
 * Builds each string in one malloc sized for every piece plus a terminator. path_join adds a
 * backslash only when dir does not already end in either separator. text_concat puts nothing
 * between its parts.
 */
#include "win/path_join.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The pieces one after the other, then a terminator.
char* compose(std::string_view a, std::string_view separator, std::string_view b) {
  char* s = static_cast<char*>(std::malloc(a.size() + separator.size() + b.size() + 1));
  if (!s) return nullptr;
  char* at = s;
  for (std::string_view piece : {a, separator, b}) {
    // memcpy is skipped for an empty piece, whose data() may be null.
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  *at = '\0';
  return s;
}

}  // namespace

bool ends_in_separator(std::string_view path) { return !path.empty() && (path.back() == '\\' || path.back() == '/'); }

char* path_join(std::string_view dir, std::string_view name) {
  return compose(dir, ends_in_separator(dir) ? "" : "\\", name);
}

char* text_concat(std::string_view a, std::string_view b) { return compose(a, "", b); }
