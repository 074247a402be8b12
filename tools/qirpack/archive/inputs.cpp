#include "tools/qirpack/archive/inputs.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "tools/qirpack/files/file_io.h"

namespace fs = std::filesystem;

namespace {

int refuse(const fs::path& path, const char* why, std::string* err) {
  *err = path_utf8(path) + ": " + why;
  return -1;
}

int add_entry(const std::string& name, const fs::path& source, std::vector<input_entry>* entries, std::string* err) {
  if (check_entry_name(name, err) != 0) {
    *err = path_utf8(source) + ": " + *err;
    return -1;
  }
  entries->push_back(input_entry{name, source});
  return 0;
}

// The directories being packed, as the file system names them with every link
// resolved: the argument directories and the chain of the walk in progress. A link
// that leads into one of them would pack files twice, or for ever.
struct walk_scope {
  std::vector<fs::path> roots;
  std::vector<fs::path> chain;
};

bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return true;
}

int walk_directory(const fs::path& dir, const std::string& prefix, walk_scope* scope, std::vector<input_entry>* entries,
                   std::string* err);

// A link met as an argument or inside a directory: a file goes in as the file it names,
// under the link's own name; a directory is walked unless it is already being packed.
int follow_link(const fs::path& link, const std::string& name, walk_scope* scope, std::vector<input_entry>* entries,
                std::string* err) {
  std::error_code ec;
  fs::path target;
  if (resolved_path(link, &target) != 0) return refuse(link, "is a symbolic link that leads nowhere", err);
  fs::file_status st = fs::status(link, ec);
  if (ec) return refuse(link, ("cannot follow the symbolic link: " + ec.message()).c_str(), err);
  if (fs::is_regular_file(st)) return add_entry(name, link, entries, err);
  if (!fs::is_directory(st)) return refuse(link, "leads to something that is not a regular file or directory", err);
  for (const std::vector<fs::path>* list : {&scope->roots, &scope->chain})
    for (const fs::path& packed : *list)
      if (lies_within(target, packed) || lies_within(packed, target)) {
        *err = path_utf8(link) + ": symbolic link leads into " + path_utf8(target) + ", which holds or is part of " +
               path_utf8(packed) + ", already being packed (a cycle); leave the link out or pack its target alone";
        return -1;
      }
  if (!name.empty() && check_entry_name(name, err) != 0) return refuse(link, err->c_str(), err);
  // A last guard where a platform resolves links less than fully.
  if (scope->chain.size() > 64) return refuse(link, "is more than 64 folders deep", err);
  scope->chain.push_back(target);
  int rc = walk_directory(link, name.empty() ? name : name + "/", scope, entries, err);
  scope->chain.pop_back();
  return rc;
}

int walk_directory(const fs::path& dir, const std::string& prefix, walk_scope* scope, std::vector<input_entry>* entries,
                   std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return refuse(dir, ("cannot list directory: " + ec.message()).c_str(), err);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = prefix + path_utf8(path.filename());
    switch (kind_of_path(path)) {
      case path_regular:
        if (add_entry(name, path, entries, err) != 0) return -1;
        break;
      case path_directory: {
        if (check_entry_name(name, err) != 0) return refuse(path, err->c_str(), err);
        fs::path resolved;
        if (resolved_path(path, &resolved) != 0) return refuse(path, "cannot resolve its path", err);
        scope->chain.push_back(resolved);
        int rc = walk_directory(path, name + "/", scope, entries, err);
        scope->chain.pop_back();
        if (rc != 0) return -1;
        break;
      }
      case path_link:
        if (follow_link(path, name, scope, entries, err) != 0) return -1;
        break;
      case path_other:
        return refuse(path, "is not a regular file or directory", err);
      case path_missing:
        return refuse(path, "disappeared while it was being listed", err);
    }
  }
  if (ec) return refuse(dir, ("cannot list directory: " + ec.message()).c_str(), err);
  return 0;
}

// The argument without trailing separators, so that a link named "dir/" is seen as
// the link itself; a root stays as it is.
fs::path strip_trailing_separators(std::string arg) {
  auto is_separator = [](char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
  };
  while (arg.size() > 1 && is_separator(arg.back())) arg.pop_back();
  return path_from_utf8(arg);
}

}  // namespace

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

int collect_inputs(const std::vector<std::string>& args, std::vector<input_entry>* entries, std::string* err) {
  entries->clear();
  std::vector<input_argument> inputs(args.size());
  walk_scope scope;
  for (size_t i = 0; i < args.size(); i++) {
    if (split_input_argument(args[i], &inputs[i], err) != 0) return -1;
    fs::path path = strip_trailing_separators(inputs[i].source);
    std::error_code ec;
    fs::path resolved;
    if (fs::is_directory(path, ec) && resolved_path(path, &resolved) == 0) scope.roots.push_back(resolved);
  }
  for (const input_argument& input : inputs) {
    fs::path path = strip_trailing_separators(input.source);
    std::string folder = input.place.empty() ? std::string() : input.place + "/";
    std::string file_name = input.place_is_folder ? folder + path_utf8(path.filename()) : input.place;
    // The argument's own directory is being packed already: only links inside it are
    // checked against it, so it leaves the roots while it is walked.
    std::error_code ec;
    fs::path resolved;
    walk_scope own = scope;
    if (resolved_path(path, &resolved) == 0) {
      own.roots.erase(std::remove(own.roots.begin(), own.roots.end(), resolved), own.roots.end());
      own.chain.push_back(resolved);
    }
    switch (kind_of_path(path)) {
      case path_directory:
        if (walk_directory(path, folder, &own, entries, err) != 0) return -1;
        break;
      case path_regular:
        if (add_entry(file_name, path, entries, err) != 0) return -1;
        break;
      case path_link:
        if (fs::is_directory(path, ec)) {
          own.chain.clear();
          if (follow_link(path, input.place, &own, entries, err) != 0) return -1;
        } else if (follow_link(path, file_name, &own, entries, err) != 0) {
          return -1;
        }
        break;
      case path_other:
        return refuse(path, "is not a regular file or directory", err);
      case path_missing:
        return refuse(path, "no such file or directory", err);
    }
  }
  return finish_entries(entries, err);
}
