// Text between a narrow code page (CP_ACP, the system's; CP_UTF8) and UTF-16, both ways.
// Each result is newly allocated and NUL-terminated, for free(); nullptr without memory
// or when the system cannot convert the text.
#pragma once

#include <cstddef>

// length bytes of text in code_page, as UTF-16. Empty text gives an empty string.
wchar_t* wide_from(const char* text, size_t length, unsigned code_page);

// length UTF-16 units of text, in code_page. Characters the page cannot spell come out
// as its default character; empty text gives an empty string.
char* narrow_from(const wchar_t* text, size_t length, unsigned code_page);

// A path of the narrow interfaces (NUL-terminated, in the system code page) as the
// wide interfaces take it.
wchar_t* wide_path(const char* path);

// The length of a narrow path (NUL-terminated, in the system code page) in UTF-16 units,
// the unit of the platform's path limits (MAX_PATH): in UTF-8 "é" is two bytes and one
// unit. Its byte length when the system cannot convert it.
size_t path_units(const char* path);
