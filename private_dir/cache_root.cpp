// The root a machine policy or the launcher's own record names for the base directory.
#include "private_dir/cache_root.h"

#include "environment/env_store.h"
#include "formats/cache_root_layout.h"
#include "formats/cache_root_template.h"
#include "private_dir/dir_name.h"
#include "private_dir/narrow_check.h"
#include "trace/trace.h"
#include "win/module_path.h"
#include "win/registry_value.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

// Marker, then NUL bytes: those of the literal and those the array's size adds. Read
// through a volatile object so that the compiler settles nothing about it when the
// launcher is built; a packaging step fills it in the file.
extern "C" __attribute__((used, section(".rdata$qir_cache_root")))
const volatile char qir_cache_root_record[cache_root_record_size] = QIR_CACHE_ROOT_UNFILLED;

namespace {

constexpr wchar_t policy_key[] = L"SOFTWARE\\Policies\\QIR";
constexpr wchar_t policy_value[] = L"CacheRoot";
constexpr const char policy_label[] = "the CacheRoot policy";
constexpr const char packed_label[] = "the packed cache root";

// The template in the system code page (newly allocated), from its UTF-16 form; nullptr
// without memory, or with *lost when the code page cannot spell it.
char* in_code_page(const wchar_t* wide, bool* lost) {
  size_t n = std::wcslen(wide);
  if (GetACP() == CP_UTF8) return narrow_from(wide, n, CP_UTF8);
  char* narrow = narrow_from(wide, n, CP_ACP);
  wchar_t* back = narrow ? wide_from(narrow, std::strlen(narrow), CP_ACP) : nullptr;
  *lost = back && std::wcscmp(back, wide) != 0;
  std::free(back);
  if (*lost) {
    std::free(narrow);
    return nullptr;
  }
  return narrow;
}

// The policy's template as stored, in UTF-16, or nullptr when there is none to use.
wchar_t* policy_template() {
  registry_outcome outcome;
  unsigned long type = 0;
  wchar_t* text = read_machine_string(policy_key, policy_value, &outcome, &type);
  switch (outcome) {
    case registry_outcome::found:
      if (*text) return text;
      trace("cache root policy HKLM\\SOFTWARE\\Policies\\QIR\\CacheRoot: empty, ignored");
      break;
    case registry_outcome::no_key:
      trace("cache root policy HKLM\\SOFTWARE\\Policies\\QIR: no key");
      break;
    case registry_outcome::no_value:
      trace("cache root policy HKLM\\SOFTWARE\\Policies\\QIR: no value CacheRoot");
      break;
    case registry_outcome::not_string:
      trace("cache root policy HKLM\\SOFTWARE\\Policies\\QIR\\CacheRoot: of type %lu, not a string: ignored", type);
      break;
    case registry_outcome::unreadable:
      trace("cache root policy HKLM\\SOFTWARE\\Policies\\QIR\\CacheRoot: unreadable, ignored");
      break;
  }
  std::free(text);
  return nullptr;
}

// The record's template in UTF-8 (newly allocated), or nullptr when it is unfilled.
char* packed_template() {
  char text[cache_root_field_size];
  size_t n = 0;
  while (n < cache_root_template_max && (text[n] = qir_cache_root_record[cache_root_field_offset + n]) != '\0') n++;
  text[n] = '\0';
  if (n == 0) {
    trace("cache root: none packed");
    return nullptr;
  }
  return strdup(text);
}

struct expansion_context {
  const char* argv0;
  temp_root_rule today_root;
  char* exe_dir = nullptr;
};

const char* placeholder_value(void* context, root_placeholder which) {
  auto* c = static_cast<expansion_context*>(context);
  switch (which) {
    case root_placeholder::temp:
      return c->today_root(c->argv0);
    case root_placeholder::local_app_data:
      return env_get("LOCALAPPDATA");
    case root_placeholder::program_data:
      return env_get("ProgramData");
    case root_placeholder::exe_dir:
      break;
  }
  if (!c->exe_dir) {
    char* self = module_path_narrow();
    const char* dir = self ? dir_name(self) : nullptr;
    c->exe_dir = dir ? strdup(dir) : nullptr;
    std::free(self);
  }
  return c->exe_dir;
}

const char* variable_value(void*, std::string_view name) {
  char copy[cache_root_field_size];
  if (name.size() >= sizeof copy) return nullptr;
  std::memcpy(copy, name.data(), name.size());
  copy[name.size()] = '\0';
  return env_get(copy);
}

// The template expanded (newly allocated), or nullptr with the reason traced.
char* expand(const char* text, const char* label, const char* argv0, temp_root_rule today_root) {
  expansion_context context{argv0, today_root};
  root_sources sources{&context, placeholder_value, variable_value};
  root_expansion counted = expand_cache_root(text, sources, nullptr, 0);
  char* root = nullptr;
  if (counted.status == root_status::ok && (root = static_cast<char*>(std::malloc(counted.length + 1)))) {
    // A second pass gives the same values: the rule and the variables are settled.
    root_expansion written = expand_cache_root(text, sources, root, counted.length + 1);
    if (written.status != root_status::ok) {
      std::free(root);
      root = nullptr;
    }
  }
  std::free(context.exe_dir);
  if (root) {
    trace("cache root %s (%s): %s", text, label, root);
  } else {
    trace("cache root %s (%s): %.*s %s: not used", text, label, static_cast<int>(counted.part.size()),
          counted.part.data(), root_status_text(counted.status));
  }
  return root;
}

}  // namespace

char* configured_cache_root(const char* argv0, temp_root_rule today_root, const char** label, bool* stop) {
  char* text = nullptr;
  wchar_t* wide = policy_template();
  if (wide) {
    *label = policy_label;
  } else {
    char* packed = packed_template();
    if (!packed) return nullptr;
    *label = packed_label;
    // UTF-8 as packed; on a system of another code page, in that page.
    if (GetACP() == CP_UTF8) {
      text = packed;
    } else {
      wide = wide_from(packed, std::strlen(packed), CP_UTF8);
      std::free(packed);
      if (!wide) return nullptr;
    }
  }
  if (wide) {
    bool lost = false;
    text = in_code_page(wide, &lost);
    if (lost) {
      char* exact = narrow_from(wide, std::wcslen(wide), CP_UTF8);
      trace("cache root (%s): characters the code page cannot spell", *label);
      narrow_report(argv0, *label, exact ? exact : "");
      std::free(exact);
      *stop = true;
    }
    std::free(wide);
  }
  if (!text) return nullptr;
  char* root = expand(text, *label, argv0, today_root);
  std::free(text);
  return root;
}
