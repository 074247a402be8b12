// The template of a cache root: the folder under which the launcher makes its base
// directory qir-<user tag>, as a packaging step stores it in the launcher
// (cache_root_layout.h) and as a machine policy gives it. The launcher expands it at
// each start:
//
//   {TEMP}          the temp root by the launcher's own rules (the default)
//   {LOCALAPPDATA}  the user's local application data folder (LOCALAPPDATA)
//   {PROGRAMDATA}   the machine's application data folder (ProgramData)
//   {EXE_DIR}       the folder of the launcher's own file
//   %NAME%          the environment variable NAME
//
// Everything else stands as it is. A value that ends in a separator followed in the
// template by one gives a single separator ("C:\" and "\x" give "C:\x", never "C:\\x").
// The expanded root must be absolute: a drive and a separator ("C:\..."), or a network
// path ("\\server\..."). Portable and allocation-free.
#pragma once

#include <cstddef>
#include <string_view>

enum class root_placeholder { temp, local_app_data, program_data, exe_dir };

// Where the placeholders and variables take their values: nullptr, or an empty text,
// when one has none.
struct root_sources {
  void* context;
  const char* (*placeholder)(void* context, root_placeholder which);
  const char* (*variable)(void* context, std::string_view name);
};

enum class root_status {
  ok,
  malformed,            // a "{" without its "}", a "%" without its closing one, "%%", a control character
  unknown_placeholder,  // "{NAME}" that is none of the four
  missing_value,        // a placeholder or variable without a value
  not_absolute,         // the expanded root is no absolute path
  too_long,             // out's capacity is too small for it
};

struct root_expansion {
  root_status status = root_status::ok;
  size_t length = 0;      // the expanded root's length (ok, too_long)
  std::string_view part;  // the template's piece concerned: "{NAME}", "%NAME%", or where it breaks off
};

// Expands text into out, NUL-terminated, when capacity holds length + 1 bytes; otherwise
// too_long, with out's first capacity bytes no root. With out nullptr only counts (ok
// with the length, never too_long).
root_expansion expand_cache_root(std::string_view text, const root_sources& sources, char* out, size_t capacity);

// The template's form alone, for a packaging step: what expand_cache_root gives when
// every placeholder and variable has a value that is an absolute folder ("C:\x").
root_expansion check_cache_root_template(std::string_view text);

// What status means, in a few words for a message ("an unknown placeholder").
const char* root_status_text(root_status status);
