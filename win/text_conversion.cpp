/*
 * Converts in both directions with the system's two calls: the first gets the length in target
 * units, the second fills a buffer one unit larger for the terminator. Lengths above INT_MAX are
 * refused because the calls take int counts. Empty input skips the system and returns an allocated
 * empty string. path_units converts through the NUL, so it subtracts that one unit.
 */
#include "win/text_conversion.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>

wchar_t* wide_from(const char* text, size_t length, unsigned code_page) {
  if (length > INT_MAX) return nullptr;
  int n = length ? MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), nullptr, 0) : 0;
  if (length && n <= 0) return nullptr;
  wchar_t* wide = static_cast<wchar_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(wchar_t)));
  if (!wide) return nullptr;
  // A second count that differs from the first counts as a failure; no partial string is returned.
  if (n > 0 && MultiByteToWideChar(code_page, 0, text, static_cast<int>(length), wide, n) != n) {
    std::free(wide);
    return nullptr;
  }
  wide[n] = L'\0';
  return wide;
}

char* narrow_from(const wchar_t* text, size_t length, unsigned code_page) {
  if (length > INT_MAX) return nullptr;
  int n = length ? WideCharToMultiByte(code_page, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr) : 0;
  if (length && n <= 0) return nullptr;
  char* narrow = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!narrow) return nullptr;
  if (n > 0 && WideCharToMultiByte(code_page, 0, text, static_cast<int>(length), narrow, n, nullptr, nullptr) != n) {
    std::free(narrow);
    return nullptr;
  }
  narrow[n] = '\0';
  return narrow;
}

wchar_t* wide_path(const char* path) { return wide_from(path, std::strlen(path), CP_ACP); }

size_t path_units(const char* path) {
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  return n > 0 ? static_cast<size_t>(n) - 1 : std::strlen(path);
}
