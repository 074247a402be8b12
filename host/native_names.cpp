/*
 * Turns a dotted module name into archive entry names and luaopen_ function names, and reads the
 * qir-deps.txt list into entry/file pairs. Everything here is pure string work. parse_native_deps
 * uses the private helpers to trim lines, fold ASCII case when comparing file names and strip an
 * optional lib/ prefix.
 */
#include "host/native_names.h"

#include <cstddef>

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::string replaced(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c == from) c = to;
  return out;
}

// Strips spaces and tabs at both ends and a trailing \r, so CRLF lines compare like LF ones.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string native_module_entry(std::string_view name) { return replaced(name, '.', '/') + ".dll"; }

std::string native_root_entry(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  return std::string(name.substr(0, dot)) + ".dll";
}

std::vector<std::string> native_open_functions(std::string_view name) {
  std::string flat = replaced(name, '.', '_');
  // Only the first hyphen splits: "a.b-v2" flattens to "a_b-v2", mark 3, giving luaopen_a_b and
  // then luaopen_v2.
  size_t mark = flat.find('-');
  if (mark == std::string::npos) return {"luaopen_" + flat};
  return {"luaopen_" + flat.substr(0, mark), "luaopen_" + flat.substr(mark + 1)};
}

bool is_dll_name(std::string_view name) { return name.size() > 4 && same_folded(name.substr(name.size() - 4), ".dll"); }

int parse_native_deps(std::string_view text, std::vector<native_dependency>* out, std::string* err) {
  out->clear();
  int line_number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trimmed(text.substr(0, end));
    // A last line without a newline is taken whole; this empties text and ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line_number++;
    if (line.empty() || line.front() == '#') continue;

    auto bad = [&](const char* why) {
      *err = std::string(native_deps_entry) + " line " + std::to_string(line_number) + ": '" + std::string(line) +
             "' " + why;
      return -1;
    };
    std::string_view file = line;
    if (line.substr(0, 4) == "lib/") file = line.substr(4);
    if (file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos)
      return bad("is not at the archive's root or directly in lib/");
    if (!is_dll_name(file)) return bad("is not a .dll");
    // Compares against the files already accepted, ignoring ASCII case, so "lib/Z.dll" followed by
    // "z.DLL" counts as one name.
    for (const native_dependency& d : *out)
      if (same_folded(d.file, file)) return bad(("is written under the same name as '" + d.entry + "'").c_str());
    // entry keeps the declared line with any lib/ prefix, while file is the name without it.
    out->push_back(native_dependency{std::string(line), std::string(file)});
  }
  return 0;
}

bool is_native_dependency(const std::vector<native_dependency>& deps, std::string_view entry) {
  // An exact, case-sensitive match on the declared entry, not on the stripped file name.
  for (const native_dependency& d : deps)
    if (d.entry == entry) return true;
  return false;
}
