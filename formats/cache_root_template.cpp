#include "formats/cache_root_template.h"

#include <cstring>

namespace {

struct placeholder_name {
  std::string_view name;
  root_placeholder which;
};

constexpr placeholder_name placeholder_names[] = {
    {"{TEMP}", root_placeholder::temp},
    {"{LOCALAPPDATA}", root_placeholder::local_app_data},
    {"{PROGRAMDATA}", root_placeholder::program_data},
    {"{EXE_DIR}", root_placeholder::exe_dir},
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The expanded text as it grows: written into out while it fits, always counted, its
// first bytes kept for the check of its form.
struct expansion_out {
  char* out;
  size_t capacity;
  size_t length = 0;
  char head[3] = {};
  // The last piece was a value that ended in a separator: a separator right behind it in
  // the template is left out.
  bool after_separator = false;

  // The value of part of the template: added, or -1 with *failed when it has none.
  int add_value(const char* value, std::string_view part, root_expansion* failed);

  void add(std::string_view piece) {
    for (size_t i = 0; i < piece.size() && length + i < sizeof head; i++) head[length + i] = piece[i];
    if (out && length + piece.size() < capacity) std::memcpy(out + length, piece.data(), piece.size());
    length += piece.size();
  }
  bool is_absolute() const {
    if (length >= 3 && is_letter(head[0]) && head[1] == ':' && is_separator(head[2])) return true;
    return length >= 3 && is_separator(head[0]) && is_separator(head[1]);
  }
};

root_expansion failure(root_status status, std::string_view part) {
  root_expansion r;
  r.status = status;
  r.part = part;
  return r;
}

int expansion_out::add_value(const char* value, std::string_view part, root_expansion* failed) {
  if (!value || !*value) {
    *failed = failure(root_status::missing_value, part);
    return -1;
  }
  std::string_view v(value);
  add(v);
  after_separator = is_separator(v.back());
  return 0;
}

// "{NAME}" at the template's position i: its value goes to o. 0 with *next behind it,
// or -1 with *failed set.
int expand_placeholder(std::string_view text, size_t i, const root_sources& sources, expansion_out* o, size_t* next,
                       root_expansion* failed) {
  size_t close = text.find('}', i);
  if (close == std::string_view::npos) {
    *failed = failure(root_status::malformed, text.substr(i));
    return -1;
  }
  std::string_view name = text.substr(i, close - i + 1);
  for (const placeholder_name& p : placeholder_names) {
    if (p.name != name) continue;
    *next = close + 1;
    return o->add_value(sources.placeholder(sources.context, p.which), name, failed);
  }
  *failed = failure(root_status::unknown_placeholder, name);
  return -1;
}

// "%NAME%" at the template's position i, the same way.
int expand_variable(std::string_view text, size_t i, const root_sources& sources, expansion_out* o, size_t* next,
                    root_expansion* failed) {
  size_t close = text.find('%', i + 1);
  if (close == std::string_view::npos) {
    *failed = failure(root_status::malformed, text.substr(i));
    return -1;
  }
  std::string_view part = text.substr(i, close - i + 1);
  if (close == i + 1) {
    *failed = failure(root_status::malformed, part);
    return -1;
  }
  *next = close + 1;
  return o->add_value(sources.variable(sources.context, text.substr(i + 1, close - i - 1)), part, failed);
}

const char* sample_placeholder(void*, root_placeholder) { return "C:\\x"; }
const char* sample_variable(void*, std::string_view) { return "C:\\x"; }

}  // namespace

root_expansion expand_cache_root(std::string_view text, const root_sources& sources, char* out, size_t capacity) {
  expansion_out o{out, capacity};
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    root_expansion failed;
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return failure(root_status::malformed, text.substr(i, 1));
    if (c == '{') {
      if (expand_placeholder(text, i, sources, &o, &i, &failed) != 0) return failed;
      continue;
    }
    if (c == '%') {
      if (expand_variable(text, i, sources, &o, &i, &failed) != 0) return failed;
      continue;
    }
    bool skip = o.after_separator && is_separator(c);
    o.after_separator = false;
    if (!skip) o.add(text.substr(i, 1));
    i++;
  }
  root_expansion r;
  r.length = o.length;
  if (!o.is_absolute()) {
    r.status = root_status::not_absolute;
    r.part = text;
  } else if (out && o.length + 1 > capacity) {
    r.status = root_status::too_long;
  } else if (out) {
    out[o.length] = '\0';
  }
  return r;
}

root_expansion check_cache_root_template(std::string_view text) {
  root_sources samples{nullptr, sample_placeholder, sample_variable};
  return expand_cache_root(text, samples, nullptr, 0);
}

const char* root_status_text(root_status status) {
  switch (status) {
    case root_status::ok:
      return "expanded";
    case root_status::malformed:
      return "malformed";
    case root_status::unknown_placeholder:
      return "an unknown placeholder";
    case root_status::missing_value:
      return "not set";
    case root_status::not_absolute:
      return "not an absolute path";
    case root_status::too_long:
      break;
  }
  return "too long";
}
