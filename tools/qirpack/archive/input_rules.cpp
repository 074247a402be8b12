/*
 * Matches glob patterns against slash-separated archive paths and applies the rules that keep
 * items out of a folder input. glob_matches splits pattern and path into components. parts_match
 * pairs them recursively, with "**" absorbing any run of components, and component_matches handles
 * '*', '?' and bracket classes within one component, using class_matches to parse each class.
 * Exclude patterns, module names for --exclude-module, the default rules and qirpack's own
 * temporary names are separate checks built on these.
 */
#include "tools/qirpack/archive/input_rules.h"

#include <cstdlib>

namespace {

// Empty components are dropped, so "a//b/" gives {"a", "b"} and "" gives none; the loop runs until
// start equals the size so that the last component is taken.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A class "[...]" at pattern[i]: true when c is in it, with *next behind the ']'. A '['
// without its ']' is no class (*next stays 0).
bool class_matches(std::string_view pattern, size_t i, char c, size_t* next) {
  *next = 0;
  size_t j = i + 1;
  // A '!' or '^' right after '[' negates the class; a ']' in the first member position is a
  // member, so "[]a]" holds ']' and 'a'.
  bool negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
  if (negated) j++;
  size_t first = j;
  bool in = false;
  for (; j < pattern.size() && (pattern[j] != ']' || j == first); j++) {
    // A '-' whose right end would be ']' is no range: in "[a-]" both 'a' and '-' are members.
    if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
      if (c >= pattern[j] && c <= pattern[j + 2]) in = true;
      j += 2;
    } else if (pattern[j] == c) {
      in = true;
    }
  }
  // Running off the end means there is no closing ']': "[].lua" has none after its first ']', so
  // its '[' is matched literally.
  if (j >= pattern.size()) return false;
  *next = j + 1;
  return in != negated;
}

// One component against one pattern component: '*' backtracks to the last star.
bool component_matches(std::string_view pattern, std::string_view text) {
  // star remembers the last '*' seen, and star_text the text position it was last tried from.
  size_t p = 0, t = 0, star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
      continue;
    }
    if (p < pattern.size()) {
      char pc = pattern[p];
      size_t next = 0;
      bool in_class = pc == '[' && class_matches(pattern, p, text[t], &next);
      // When a class exists but the character is not in it, next is nonzero, so pc is not literal
      // and the step falls through to backtracking.
      bool literal = pc != '?' && (pc != '[' || next == 0);  // a '[' without its ']' stands for itself
      if (pc == '?' || in_class || (literal && pc == text[t])) {
        p = in_class ? next : p + 1;
        t++;
        continue;
      }
    }
    // Backtracking lets the last star take one more character. For "*a*b" against "xxaxxbxxb", the
    // second star first ends before the first 'b'; the pattern then runs out with "xxb" left, so
    // the star grows until 'b' meets the final 'b'.
    if (star == std::string_view::npos) return false;
    p = star + 1;
    t = ++star_text;
  }
  while (p < pattern.size() && pattern[p] == '*') p++;
  return p == pattern.size();
}

bool parts_match(const std::vector<std::string_view>& pattern, size_t pi, const std::vector<std::string_view>& path,
                 size_t ti) {
  if (pi == pattern.size()) return ti == path.size();
  // "**" tries every count of components, from none to all that remain.
  if (pattern[pi] == "**") {
    for (size_t k = ti; k <= path.size(); k++)
      if (parts_match(pattern, pi + 1, path, k)) return true;
    return false;
  }
  return ti < path.size() && component_matches(pattern[pi], path[ti]) && parts_match(pattern, pi + 1, path, ti + 1);
}

bool all_digits(std::string_view text) {
  // Empty text is not digits, so ".app.exe.qirpack--0.tmp" has no process number.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool has_glob_characters(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

bool glob_matches(std::string_view pattern, std::string_view path) {
  return parts_match(components(pattern), 0, components(path), 0);
}

bool exclude_matches(std::string_view pattern, std::string_view path) {
  // Without '/', only the last component is compared, so "tests" matches "lib/tests" but not
  // "tests.lua".
  if (pattern.find('/') == std::string_view::npos) {
    size_t slash = path.rfind('/');
    return component_matches(pattern, slash == std::string_view::npos ? path : path.substr(slash + 1));
  }
  while (pattern.starts_with('/')) pattern.remove_prefix(1);
  return glob_matches(pattern, path);
}

std::string module_of_entry(std::string_view path) {
  std::string_view stem;
  // "a/b/init.lua" loses its 9-character "/init.lua" suffix, while ".lua" and ".dll" lose 4
  // characters.
  if (path.ends_with("/init.lua"))
    stem = path.substr(0, path.size() - 9);
  else if (path.ends_with(".lua") || path.ends_with(".dll"))
    stem = path.substr(0, path.size() - 4);
  // A stem that still holds a dot, as in "a.b/c.lua", gives no module; so does a path with none of
  // the suffixes.
  if (stem.empty() || stem.find('.') != std::string_view::npos) return "";
  std::string name(stem);
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

bool module_excluded(const std::vector<std::string>& excluded, std::string_view module) {
  for (const std::string& e : excluded) {
    if (e == module) return true;
    // "a.b.*" keeps "a.b." as the prefix and demands a longer name, so "a.b.c" is excluded but
    // "a.b" and "a.b." are not.
    if (e.ends_with(".*") && module.size() > e.size() - 1 &&
        module.starts_with(std::string_view(e).substr(0, e.size() - 1)))
      return true;
  }
  return false;
}

bool left_out_by_default(std::string_view name, bool is_folder, left_out_reason* why) {
  // ".git" counts as a file or a folder, but ".hg" and ".svn" count only as folders.
  if (name == ".git" || (is_folder && (name == ".hg" || name == ".svn"))) {
    *why = left_out_reason::version_control;
    return true;
  }
  // Folders are never treated as editor or temporary files.
  if (is_folder) return false;
  if (name.ends_with("~") || name.starts_with(".#") || name.ends_with(".swp")) {
    *why = left_out_reason::editor_file;
    return true;
  }
  if (is_temporary_name(name)) {
    *why = left_out_reason::own_temporary;
    return true;
  }
  return false;
}

std::string temporary_name(std::string_view base, long pid, int attempt) {
  // For example, "app.exe" with pid 4242 and attempt 3 gives ".app.exe.qirpack-4242-3.tmp".
  std::string name(1, '.');
  name.append(base);
  name += ".qirpack-";
  name += std::to_string(pid);
  name += '-';
  name += std::to_string(attempt);
  name += ".tmp";
  return name;
}

bool is_temporary_name(std::string_view name, long* pid) {
  // Parsed from the end: ".tmp", then the attempt digits after the last '-', then the process
  // digits after the last ".qirpack-".
  if (!name.starts_with('.') || !name.ends_with(".tmp")) return false;
  std::string_view rest = name.substr(0, name.size() - 4);
  size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos || !all_digits(rest.substr(dash + 1))) return false;
  rest = rest.substr(0, dash);
  size_t mark = rest.rfind(".qirpack-");
  // A mark at 0 means there is no base name: in ".qirpack-1-0.tmp" the leading dot belongs to the
  // mark.
  if (mark == std::string_view::npos || mark == 0) return false;
  std::string_view digits = rest.substr(mark + 9);
  // At most ten digits are accepted as a process number.
  if (!all_digits(digits) || digits.size() > 10) return false;
  if (pid) *pid = std::strtol(std::string(digits).c_str(), nullptr, 10);
  return true;
}
