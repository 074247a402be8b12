// Finding narrow strings that lost characters to the system code page: the narrow and
// the wide form of the same name disagree.
#include "private_dir/narrow_check.h"

#include "message_sink/message_sink.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

char* utf8_of(const wchar_t* wide, int length) {
  int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  char* out = static_cast<char*>(std::malloc(size > 0 ? size + 1 : 1));
  if (!out) return nullptr;
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide, length, out, size, nullptr, nullptr);
  out[size > 0 ? size : 0] = '\0';
  return out;
}

// True when narrow, read back through the code page, gives wide again.
bool spells(const char* narrow, size_t narrow_length, const wchar_t* wide, size_t wide_length) {
  if (narrow_length == 0) return wide_length == 0;
  int size = MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(narrow_length), nullptr, 0);
  if (size <= 0 || static_cast<size_t>(size) != wide_length) return false;
  wchar_t* back = static_cast<wchar_t*>(std::malloc(size * sizeof(wchar_t)));
  if (!back) return true;  // cannot tell without memory: trust the narrow form
  MultiByteToWideChar(CP_ACP, 0, narrow, static_cast<int>(narrow_length), back, size);
  bool same = std::wmemcmp(back, wide, wide_length) == 0;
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
      if (a_value && w_value && std::strcmp(a_value + 1, value) == 0 && !spells(a, a_len, w, w_len))
        found = utf8_of(w_value + 1, -1);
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
  static char narrow[32768];
  static wchar_t wide[32768];
  DWORD a_len = GetModuleFileNameA(nullptr, narrow, sizeof narrow - 1);
  DWORD w_len = GetModuleFileNameW(nullptr, wide, sizeof wide / sizeof *wide - 1);
  if (a_len == 0 || w_len == 0 || spells(narrow, a_len, wide, w_len)) return nullptr;
  return utf8_of(wide, static_cast<int>(w_len));
}

namespace {

// One piece of a message, read in the given code page, appended to text as UTF-8.
void append_utf8(char** text, size_t* length, const char* piece, UINT page) {
  if (!*text) return;
  int n = MultiByteToWideChar(page, 0, piece, -1, nullptr, 0);
  if (n <= 1) return;  // empty, or not text in that code page: left out
  wchar_t* wide = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
  char* bytes = nullptr;
  if (wide) {
    MultiByteToWideChar(page, 0, piece, -1, wide, n);
    bytes = utf8_of(wide, n - 1);
    std::free(wide);
  }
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
