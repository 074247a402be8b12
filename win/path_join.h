// Composing a path in new storage (for free()), with one separator between its parts.
#pragma once

#include <string_view>

// Whether path ends in a separator, a backslash or a slash ("C:\", "\", "dir/").
bool ends_in_separator(std::string_view path);

// dir, a backslash, then name; nullptr without memory. A dir that already ends in a
// separator takes no further one: "\" and "C:\" give "\name" and "C:\name", where a
// second backslash would make "\\name" a network share.
char* path_join(std::string_view dir, std::string_view name);

// a then b, as they are: a name with a suffix ("<dir>.clean"), a pattern ("<base>-*").
char* text_concat(std::string_view a, std::string_view b);
