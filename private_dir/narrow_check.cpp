// Finding narrow strings that lost characters to the system code page: the narrow and
// the wide form of the same name disagree.
#include "private_dir/narrow_check.h"

#include "message_sink/message_sink.h"
#include "win/module_path.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// True when narrow, read back through the code page, gives wide again.
bool narrow_matches_wide(const char* narrow, size_t narrow_length, const wchar_t* wide, size_t wide_length) {
  if (narrow_length == 0) return wide_length == 0;
  wchar_t* back = wide_from(narrow, narrow_length, CP_ACP);
  if (!back) return true;  // cannot tell without memory: trust the narrow form
  bool same = std::wcslen(back) == wide_length && std::wmemcmp(back, wide, wide_length) == 0;
  std::free(back);
  return same;
}

bool code_page_is_utf8() { return GetACP() == CP_UTF8; }

}  // namespace

char* narrow_lost_value(const char* value) {
  if (!value || code_page_is_utf8()) return nullptr;
  // The runtime's narrow environment is the system's narrow block, which is the wide one
  // converted entry by entry: walk the two side by side. A value matches by its bytes,
  // so one copied under another name (QIR_GLOBAL_TMPDIR to QIR_TMPDIR) is found too.
  char* narrow = GetEnvironmentStringsA();
  wchar_t* wide = GetEnvironmentStringsW();
  char* found = nullptr;
  if (narrow && wide) {
    const char* a = narrow;
    const wchar_t* w = wide;
    while (*a && *w && !found) {
      size_t a_len = std::strlen(a), w_len = std::wcslen(w);
      // The name ends at the first "=" after the first character ("=C:" entries).
      const char* a_value = std::strchr(a + 1, '=');
      const wchar_t* w_value = std::wcschr(w + 1, L'=');
      if (a_value && w_value && std::strcmp(a_value + 1, value) == 0 && !narrow_matches_wide(a, a_len, w, w_len))
        found = narrow_from(w_value + 1, std::wcslen(w_value + 1), CP_UTF8);
      a += a_len + 1;
      w += w_len + 1;
    }
  }
  if (narrow) FreeEnvironmentStringsA(narrow);
  if (wide) FreeEnvironmentStringsW(wide);
  return found;
}

char* narrow_lost_module_path() {
  if (code_page_is_utf8()) return nullptr;
  char* narrow = module_path_narrow();
  wchar_t* wide = module_path_wide();
  char* exact = nullptr;
  if (narrow && wide && !narrow_matches_wide(narrow, std::strlen(narrow), wide, std::wcslen(wide)))
    exact = narrow_from(wide, std::wcslen(wide), CP_UTF8);
  std::free(narrow);
  std::free(wide);
  return exact;
}

namespace {

// One piece of a message, read in the given code page, appended to text as UTF-8.
void append_utf8(char** text, size_t* length, const char* piece, UINT page) {
  if (!*text) return;
  if (!*piece) return;
  wchar_t* wide = wide_from(piece, std::strlen(piece), page);
  char* bytes = wide ? narrow_from(wide, std::wcslen(wide), CP_UTF8) : nullptr;
  std::free(wide);
  size_t add = bytes ? std::strlen(bytes) : 0;
  char* grown = bytes ? static_cast<char*>(std::realloc(*text, *length + add + 1)) : nullptr;
  if (!grown) {
    std::free(bytes);
    std::free(*text);
    *text = nullptr;
    return;
  }
  std::memcpy(grown + *length, bytes, add + 1);
  *length += add;
  *text = grown;
  std::free(bytes);
}

}  // namespace

void narrow_report(const char* argv0, const char* what, const char* utf8_path) {
  char tail[256];
  std::snprintf(tail, sizeof tail,
                " holds characters that this system's code page (%u) cannot spell; "
                "Windows 10 version 1903 and later run this program in UTF-8\n",
                GetACP());
  // The path's exact characters are only to be had in UTF-8: the whole message goes
  // out so, the narrow pieces read through the code page.
  size_t length = 0;
  char* text = static_cast<char*>(std::calloc(1, 1));
  append_utf8(&text, &length, argv0, CP_ACP);
  append_utf8(&text, &length, ": ", CP_ACP);
  append_utf8(&text, &length, what, CP_ACP);
  append_utf8(&text, &length, ": ", CP_ACP);
  append_utf8(&text, &length, utf8_path, CP_UTF8);
  append_utf8(&text, &length, tail, CP_ACP);
  if (text) report_message(text, message_utf8);
  std::free(text);
}

bool narrow_out_of_reach(const char* path) {
  wchar_t* wide = wide_path(path);
  if (!wide) return false;
  // A path of the wide calls' own form ("\\?\" and the full path) passes the length
  // limit that a plain path meets on Windows too.
  DWORD need = GetFullPathNameW(wide, 0, nullptr, nullptr);
  wchar_t* full = need ? static_cast<wchar_t*>(std::malloc((need + 4) * sizeof(wchar_t))) : nullptr;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (full) {
    std::wmemcpy(full, L"\\\\?\\", 4);
    DWORD got = GetFullPathNameW(wide, need, full + 4, nullptr);
    if (got > 0 && got < need) attributes = GetFileAttributesW(full);
  }
  std::free(full);
  std::free(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void long_path_report(const char* argv0, const char* variable, const char* path) {
  report_messagef(
      "%s: %s: %s is too long a path for the temporary folder (%lu characters; programs start only from paths of at "
      "most 259): set QIR_GLOBAL_TMPDIR to a folder with a shorter path\n",
      argv0, variable, path, static_cast<unsigned long>(path_units(path)));
}
