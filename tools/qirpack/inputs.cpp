/*
 * Turns command-line arguments into the list of files to pack, each with its name inside the
 * archive. Directories are walked recursively and files are taken under their base name. Links,
 * special files and vanished paths stop the whole run with a message. Each name is checked by
 * check_entry_name as it is added. Once everything is gathered, the names are checked for
 * case-insensitive clashes and then sorted, so the output order does not depend on directory
 * listing order.
 */
#include "tools/qirpack/inputs.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "tools/qirpack/file_io.h"

namespace fs = std::filesystem;

namespace {

// The archive name comes from the path's UTF-8 form, copied byte for byte into a std::string.
std::string component_text(const fs::path& name) {
  std::u8string text = name.u8string();
  return std::string(text.begin(), text.end());
}

// Only ASCII A to Z are lowered; other bytes, including multibyte UTF-8, are left alone, so "É"
// and "é" still count as different names.
std::string fold_case(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// Builds "path: reason" and returns -1 so that callers can return its result directly.
int refuse(const fs::path& path, const char* why, std::string* err) {
  *err = display_path(path) + ": " + why;
  return -1;
}

// An unsafe name is reported with the source path in front of check_entry_name's own message.
int add_entry(const std::string& name, const fs::path& source, std::vector<input_entry>* entries,
              std::string* err) {
  if (check_entry_name(name, err) != 0) {
    *err = display_path(source) + ": " + *err;
    return -1;
  }
  entries->push_back(input_entry{name, source});
  return 0;
}

// prefix collects the parent directories as "a/b/", so each name is relative to the directory
// given on the command line.
int walk_directory(const fs::path& dir, const std::string& prefix,
                   std::vector<input_entry>* entries, std::string* err) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return refuse(dir, ("cannot list directory: " + ec.message()).c_str(), err);
  // increment(ec) reports listing errors through ec rather than throwing; the check after the loop
  // catches a failure partway through.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::string name = prefix + component_text(path.filename());
    switch (kind_of_path(path)) {
      case path_regular:
        if (add_entry(name, path, entries, err) != 0) return -1;
        break;
      case path_directory:
        // A directory's own name is checked before it is entered, so an unsafe directory name
        // fails even when the directory holds no files.
        if (check_entry_name(name, err) != 0) return refuse(path, err->c_str(), err);
        if (walk_directory(path, name + "/", entries, err) != 0) return -1;
        break;
      // Links are refused at any depth, not only at the top level.
      case path_link:
        return refuse(path, "is a symbolic link; links are not followed, pack the file itself",
                      err);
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
  return fs::path(arg);
}

}  // namespace

int check_entry_name(const std::string& name, std::string* err) {
  auto bad = [&](const char* why) {
    *err = "unsafe archive name \"" + name + "\": " + why;
    return -1;
  };
  // Checks on the whole name come first, then each '/'-separated component is checked in turn.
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
    // With no further '/', npos makes substr take the rest of the name. A trailing '/' therefore
    // yields one more component, which is empty, so "a/" fails just as "a//b" does.
    std::string part = name.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty()) return bad("has an empty component");
    if (part == "." || part == "..") return bad("has a \".\" or \"..\" component");
    if (part.back() == '.' || part.back() == ' ')
      return bad("has a component ending in a dot or a blank");
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}

int collect_inputs(const std::vector<std::string>& args, std::vector<input_entry>* entries,
                   std::string* err) {
  // Anything already in *entries is discarded; on failure, the list holds whatever was gathered
  // before the error.
  entries->clear();
  for (const std::string& arg : args) {
    fs::path path = strip_trailing_separators(arg);
    switch (kind_of_path(path)) {
      case path_directory:
        if (walk_directory(path, "", entries, err) != 0) return -1;
        break;
      case path_regular:
        if (add_entry(component_text(path.filename()), path, entries, err) != 0) return -1;
        break;
      case path_link:
        return refuse(path, "is a symbolic link; links are not followed, name its target", err);
      case path_other:
        return refuse(path, "is not a regular file or directory", err);
      case path_missing:
        return refuse(path, "no such file or directory", err);
    }
  }
  // Arguments that name only empty directories also end here.
  if (entries->empty()) {
    *err = "no files to pack";
    return -1;
  }
  // The map holds pointers into *entries; this is safe because the vector is not changed until the
  // loop ends. The message names both source files: the current entry and the earlier one with the
  // same folded name.
  std::map<std::string, const input_entry*> seen;
  for (const input_entry& entry : *entries) {
    auto [at, fresh] = seen.emplace(fold_case(entry.name), &entry);
    if (!fresh) {
      *err = "duplicate archive name \"" + entry.name + "\" from " + display_path(entry.source) +
             " and " + display_path(at->second->source);
      return -1;
    }
  }
  // Sorting after the duplicate check keeps the messages in argument order. The output is ordered
  // by std::string comparison of the archive names.
  std::sort(entries->begin(), entries->end(),
            [](const input_entry& a, const input_entry& b) { return a.name < b.name; });
  return 0;
}
