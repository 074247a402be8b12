#include "tools/qirpack/archive/inputs.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "formats/zip_layout.h"
#include "tools/qirpack/files/file_io.h"

namespace fs = std::filesystem;

namespace {

int refuse(const fs::path& path, const char* why, std::string* err) {
  *err = path_utf8(path) + ": " + why;
  return -1;
}

// The directories being packed, as the file system names them with every link
// resolved: the argument directories and the chain of the walk in progress. A link
// that leads into one of them would pack files twice, or for ever.
struct walk_scope {
  std::vector<fs::path> roots;
  std::vector<fs::path> chain;
};

// One collection: its rules, what it gathers and what it leaves out.
struct collector {
  const input_rules* rules = nullptr;
  file_identity output;      // the output's file when it exists
  int64_t output_size = -1;  // and its size
  std::vector<input_entry>* entries = nullptr;
  std::vector<left_out_item>* left_out = nullptr;
  std::string argument;  // the input argument being collected, for the entries' origin
  std::string origin;    // "folder" or "file"
};

void leave_out(collector* c, const std::string& name, left_out_reason why, bool folder) {
  if (c->left_out) c->left_out->push_back(left_out_item{name, why, folder});
}

// True when a folder input leaves out the item named name: by the default rules, by
// --exclude, and for a file by --exclude-module or as the output itself.
// The size of the file path leads to, or -1.
int64_t size_of(const fs::path& path) {
  std::error_code ec;
  uintmax_t size = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// size: the file's, for a file (-1: unknown).
bool left_out_of_folder(collector* c, const fs::path& path, const std::string& name, bool folder, int64_t size) {
  left_out_reason why;
  std::string last = name.substr(name.rfind('/') + 1);
  if (left_out_by_default(last, folder, &why)) {
    leave_out(c, name, why, folder);
    return true;
  }
  for (const std::string& pattern : c->rules->excludes)
    if (exclude_matches(pattern, name)) {
      leave_out(c, name, left_out_reason::exclude, folder);
      return true;
    }
  if (folder) return false;
  std::string module = module_of_entry(name);
  if (!module.empty() && module_excluded(c->rules->excluded_modules, module)) {
    leave_out(c, name, left_out_reason::exclude_module, false);
    return true;
  }
  // Only a file of the output's size can be it: the size is at hand, the identity costs an open.
  if (c->output.valid && size == c->output_size && identity_of(path) == c->output) {
    leave_out(c, name, left_out_reason::output, false);
    return true;
  }
  return false;
}

// size: the file's, or -1 to look it up.
int add_entry(collector* c, const std::string& name, const fs::path& source, int64_t size, std::string* err) {
  if (check_entry_name(name, err) != 0) {
    *err = path_utf8(source) + ": " + *err;
    return -1;
  }
  // A zip entry without zip64 holds less than 4 GiB: said before a byte is read.
  if (size < 0) size = size_of(source);
  if (size >= static_cast<int64_t>(zip64_size_mark)) {
    *err = path_utf8(source) + ": " + std::to_string(size) +
           " bytes, and a zip entry without zip64 extensions holds less than 4 GiB (4294967295 bytes)";
    return -1;
  }
  input_entry entry{name, source};
  entry.origin = c->origin;
  entry.by = c->argument;
  entry.size = size;
  c->entries->push_back(std::move(entry));
  return 0;
}

int walk_directory(collector* c, const fs::path& dir, const std::string& prefix, walk_scope* scope, std::string* err);

// A link met as an argument or inside a directory: a file goes in as the file it names,
// under the link's own name; a directory is walked unless it is already being packed.
int follow_link(collector* c, const fs::path& link, const std::string& name, walk_scope* scope, std::string* err) {
  std::error_code ec;
  fs::path target;
  if (resolved_path(link, &target) != 0) return refuse(link, "is a symbolic link that leads nowhere", err);
  fs::file_status st = fs::status(link, ec);
  if (ec) return refuse(link, ("cannot follow the symbolic link: " + ec.message()).c_str(), err);
  if (fs::is_regular_file(st)) return add_entry(c, name, link, -1, err);
  if (!fs::is_directory(st)) return refuse(link, "leads to something that is not a regular file or directory", err);
  for (const std::vector<fs::path>* list : {&scope->roots, &scope->chain})
    for (const fs::path& packed : *list)
      if (path_lies_within(target, packed) || path_lies_within(packed, target)) {
        *err = path_utf8(link) + ": symbolic link leads into " + path_utf8(target) + ", which holds or is part of " +
               path_utf8(packed) + ", already being packed (a cycle); leave the link out or pack its target alone";
        return -1;
      }
  if (!name.empty() && check_entry_name(name, err) != 0) return refuse(link, err->c_str(), err);
  // A last guard where a platform resolves links less than fully.
  if (scope->chain.size() > 64) return refuse(link, "is more than 64 folders deep", err);
  scope->chain.push_back(target);
  int rc = walk_directory(c, link, name.empty() ? name : name + "/", scope, err);
  scope->chain.pop_back();
  return rc;
}

// True when path leads to a folder: a folder, or a link to one.
bool is_folder_item(const fs::path& path, path_kind kind) {
  std::error_code ec;
  return kind == path_directory || (kind == path_link && fs::is_directory(path, ec));
}

// One item of a folder input (or a glob's match), under the folder input's rules.
int collect_item(collector* c, const fs::path& path, const std::string& name, walk_scope* scope, std::string* err) {
  path_kind kind = kind_of_path(path);
  // By name first: an editor's lock link leads nowhere, and a system may report it missing.
  bool folder = kind != path_missing && is_folder_item(path, kind);
  int64_t size = folder || kind == path_missing ? -1 : size_of(path);
  if (left_out_of_folder(c, path, name, folder, size)) return 0;
  switch (kind) {
    case path_regular:
      return add_entry(c, name, path, size, err);
    case path_directory: {
      if (check_entry_name(name, err) != 0) return refuse(path, err->c_str(), err);
      fs::path resolved;
      if (resolved_path(path, &resolved) != 0) return refuse(path, "cannot resolve its path", err);
      scope->chain.push_back(resolved);
      int rc = walk_directory(c, path, name + "/", scope, err);
      scope->chain.pop_back();
      return rc;
    }
    case path_link:
      return follow_link(c, path, name, scope, err);
    case path_other:
      return refuse(path, "is not a regular file or directory", err);
    case path_missing:
      return refuse(path, "disappeared while it was being listed", err);
  }
  return 0;
}

int walk_directory(collector* c, const fs::path& dir, const std::string& prefix, walk_scope* scope, std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return refuse(dir, ("cannot list directory: " + ec.message()).c_str(), err);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (collect_item(c, path, prefix + path_utf8(path.filename()), scope, err) != 0) return -1;
  }
  if (ec) return refuse(dir, ("cannot list directory: " + ec.message()).c_str(), err);
  return 0;
}

bool is_separator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The names in dir that a glob component matches, sorted; a leading '.' is matched only
// by a pattern that begins with one.
std::vector<std::string> matching_names(const fs::path& dir, std::string_view pattern) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    if (name.starts_with('.') && !pattern.starts_with('.')) continue;
    if (glob_matches(pattern, name)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Expands the components of a glob from index i on, below base (text as typed).
void expand_components(const std::vector<std::string>& parts, size_t i, const std::string& base,
                       std::vector<std::string>* out) {
  if (i == parts.size()) {
    out->push_back(base);
    return;
  }
  auto below = [&](const std::string& name) {
    return base.empty() ? name : base == "/" ? "/" + name : base + "/" + name;
  };
  const std::string& part = parts[i];
  if (part == "**") {
    // None, one or more folders: this level, then each folder below it.
    expand_components(parts, i + 1, base, out);
    for (const std::string& name : matching_names(path_from_utf8(base), "*"))
      if (kind_of_path(path_from_utf8(below(name))) == path_directory) expand_components(parts, i, below(name), out);
    return;
  }
  if (!has_glob_characters(part)) {
    std::string next = below(part);
    if (i + 1 == parts.size() ? kind_of_path(path_from_utf8(next)) != path_missing
                              : fs::is_directory(path_from_utf8(next)))
      expand_components(parts, i + 1, next, out);
    return;
  }
  for (const std::string& name : matching_names(path_from_utf8(base), part)) {
    std::string next = below(name);
    std::error_code ec;
    if (i + 1 == parts.size() || fs::is_directory(path_from_utf8(next), ec)) expand_components(parts, i + 1, next, out);
  }
}

}  // namespace

bool path_lies_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

fs::path strip_trailing_separators(std::string arg) {
  while (arg.size() > 1 && is_separator(arg.back())) arg.pop_back();
  return path_from_utf8(arg);
}

std::string fold_name_case(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

int check_entry_name(const std::string& name, std::string* err) {
  auto bad = [&](const char* why) {
    *err = "unsafe archive name \"" + name + "\": " + why;
    return -1;
  };
  if (name.empty()) return bad("empty");
  if (name.front() == '/') return bad("absolute");
  for (unsigned char c : name) {
    if (c == '\\') return bad("contains a backslash");
    if (c == ':') return bad("contains a colon (drive or stream name)");
    if (c < 0x20 || c == 0x7f) return bad("contains a control character");
  }
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty()) return bad("has an empty component");
    if (part == "." || part == "..") return bad("has a \".\" or \"..\" component");
    if (part.back() == '.' || part.back() == ' ') return bad("has a component ending in a dot or a blank");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

int split_input_argument(const std::string& arg, input_argument* out, std::string* err) {
  out->place_is_folder = true;
  out->source = arg;
  out->place.clear();
  size_t eq = arg.rfind('=');
  if (eq == std::string::npos || kind_of_path(strip_trailing_separators(arg)) != path_missing) return 0;
  out->source = arg.substr(0, eq);
  std::string place = arg.substr(eq + 1);
  while (!place.empty() && place.back() == '/') place.pop_back();
  bool folder = place.size() + eq + 1 < arg.size();  // "x.lua=lib/" puts the file in lib/
  if (out->source.empty()) {
    *err = arg + ": no file or directory before '='";
    return -1;
  }
  if (!place.empty() && check_entry_name(place, err) != 0) {
    *err = arg + ": " + *err;
    return -1;
  }
  out->place = place;
  out->place_is_folder = folder || place.empty();
  return 0;
}

int read_entry(const input_entry& entry, std::vector<uint8_t>* bytes, std::string* err) {
  if (!entry.made) return read_whole_file(entry.source, bytes, err);
  *bytes = entry.data;
  return 0;
}

int finish_entries(std::vector<input_entry>* entries, std::string* err) {
  if (entries->empty()) {
    *err = "no files to pack";
    return -1;
  }
  std::map<std::string, const input_entry*> seen;
  for (const input_entry& entry : *entries) {
    auto [at, fresh] = seen.emplace(fold_name_case(entry.name), &entry);
    if (!fresh) {
      *err = "duplicate archive name \"" + entry.name + "\" from " + path_utf8(entry.source) + " and " +
             path_utf8(at->second->source);
      return -1;
    }
  }
  std::sort(entries->begin(), entries->end(),
            [](const input_entry& a, const input_entry& b) { return a.name < b.name; });
  return 0;
}

std::string file_argument_name(const fs::path& source) {
  fs::path normal = source.lexically_normal();
  std::string base = path_utf8(source.filename());
  if (source.is_absolute() || source.has_root_name() || normal.empty() || base == "main.lua") return base;
  std::string text = path_utf8(normal.generic_u8string());
  if (text == "." || text.starts_with("../") || text == "..") return base;
  return text;
}

int expand_input_glob(const std::string& arg, std::vector<std::string>* out, std::string* err) {
  out->clear();
  size_t eq = arg.rfind('=');
  std::string source = eq == std::string::npos ? arg : arg.substr(0, eq);
  std::string place = eq == std::string::npos ? std::string() : arg.substr(eq);
  if (!has_glob_characters(source) && eq != std::string::npos && has_glob_characters(arg)) {
    source = arg;  // the '=' is part of the pattern's name
    place.clear();
  }
  std::vector<std::string> parts;
  std::string base;
  size_t start = 0;
  if (!source.empty() && is_separator(source[0])) base = "/";
#ifdef _WIN32
  if (source.size() >= 2 && source[1] == ':') {
    base = source.substr(0, 2) + (source.size() > 2 && is_separator(source[2]) ? "/" : "");
    start = base.size();
  }
#endif
  for (size_t i = start; i <= source.size(); i++)
    if (i == source.size() || is_separator(source[i])) {
      if (i > start) parts.push_back(source.substr(start, i - start));
      start = i + 1;
    }
  std::vector<std::string> matches;
  expand_components(parts, 0, base, &matches);
  if (matches.empty()) {
    *err = source + ": no file or folder matches this pattern";
    return -1;
  }
  for (std::string& m : matches) out->push_back(m + (place.empty() ? "" : place.back() == '/' ? place : place + "/"));
  return 0;
}

int collect_inputs(const std::vector<std::string>& args, std::vector<input_entry>* entries, std::string* err) {
  return collect_inputs(args, input_rules{}, entries, nullptr, err);
}

int collect_inputs(const std::vector<std::string>& given, const input_rules& rules, std::vector<input_entry>* entries,
                   std::vector<left_out_item>* left_out, std::string* err) {
  entries->clear();
  if (left_out) left_out->clear();
  collector c{&rules, identity_of(rules.output), size_of(rules.output), entries, left_out, "", ""};
  // A glob that names no existing path stands for what it matches, each match under the
  // rules of a folder's items.
  std::vector<std::string> args;
  std::vector<bool> from_glob;
  for (const std::string& arg : given) {
    std::vector<std::string> matches;
    if (!has_glob_characters(arg) || kind_of_path(strip_trailing_separators(arg)) != path_missing) {
      args.push_back(arg);
      from_glob.push_back(false);
      continue;
    }
    if (expand_input_glob(arg, &matches, err) != 0) return -1;
    for (std::string& m : matches) {
      args.push_back(std::move(m));
      from_glob.push_back(true);
    }
  }
  std::vector<input_argument> inputs(args.size());
  walk_scope scope;
  for (size_t i = 0; i < args.size(); i++) {
    if (split_input_argument(args[i], &inputs[i], err) != 0) return -1;
    fs::path path = strip_trailing_separators(inputs[i].source);
    std::error_code ec;
    fs::path resolved;
    if (fs::is_directory(path, ec) && resolved_path(path, &resolved) == 0) scope.roots.push_back(resolved);
  }
  for (size_t i = 0; i < inputs.size(); i++) {
    const input_argument& input = inputs[i];
    fs::path path = strip_trailing_separators(input.source);
    std::string folder = input.place.empty() ? std::string() : input.place + "/";
    std::string file_name = !input.place_is_folder ? input.place
                            : input.place.empty()  ? file_argument_name(path)
                                                   : folder + path_utf8(path.filename());
    // The argument's own directory is being packed already: only links inside it are
    // checked against it, so it leaves the roots while it is walked.
    std::error_code ec;
    fs::path resolved;
    walk_scope own = scope;
    if (resolved_path(path, &resolved) == 0) {
      own.roots.erase(std::remove(own.roots.begin(), own.roots.end(), resolved), own.roots.end());
      own.chain.push_back(resolved);
    }
    path_kind kind = kind_of_path(path);
    bool is_folder = is_folder_item(path, kind);
    c.argument = args[i];
    c.origin = is_folder ? "folder" : "file";
    if (from_glob[i]) {
      // A glob's match is an item of a folder input, under the same rules; a folder it
      // matches keeps its own name, as a file does.
      if (is_folder) {
        std::string own_name = input.place.empty() ? file_argument_name(path) : folder + path_utf8(path.filename());
        if (own_name == "main.lua") own_name = path_utf8(path.lexically_normal().generic_u8string());
        folder = own_name + "/";
        file_name = own_name;
      }
      if (kind != path_missing && left_out_of_folder(&c, path, file_name, is_folder, is_folder ? -1 : size_of(path)))
        continue;
    }
    switch (kind) {
      case path_directory:
        if (walk_directory(&c, path, folder, &own, err) != 0) return -1;
        break;
      case path_regular:
        if (add_entry(&c, file_name, path, -1, err) != 0) return -1;
        break;
      case path_link:
        if (fs::is_directory(path, ec)) {
          own.chain.clear();
          if (follow_link(&c, path, from_glob[i] ? file_name : input.place, &own, err) != 0) return -1;
        } else if (follow_link(&c, path, file_name, &own, err) != 0) {
          return -1;
        }
        break;
      case path_other:
        return refuse(path, "is not a regular file or directory", err);
      case path_missing:
        return refuse(path, "no such file or directory", err);
    }
  }
  if (left_out)
    std::sort(left_out->begin(), left_out->end(),
              [](const left_out_item& a, const left_out_item& b) { return a.path < b.path; });
  return finish_entries(entries, err);
}
