/*
 * Lists the modules under a package prefix by walking the folders that the Lua templates point to.
 * list_package turns the prefix's dots into slashes and splits each template with exactly one '?'
 * into the text before and after it. list_template walks that folder and keeps files whose
 * relative paths start with the prefix path and end with the part after '?', turning the middle
 * back into a dotted name. One std::set shared across templates gives the sorted result without
 * repeats.
 */
#include "tools/qirpack/modules/package_listing.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/modules/lua_requires.h"
#include "tools/qirpack/modules/module_search.h"

namespace fs = std::filesystem;

namespace {

// How deep below a package's folder the listing goes: far beyond any real package,
// and an end to a cycle of links.
constexpr int deepest_folder = 16;

// Adds the modules of one template: pre + "?" + post.
void list_template(std::string_view prefix_path, std::string_view pre, std::string_view post,
                   std::set<std::string>* names) {
  // Example: prefix "app.cmd_" becomes "app/cmd_", so the folder is "app/"; prefix "a.b." gives
  // the folder "a/b/".
  size_t slash = prefix_path.rfind('/');
  std::string folder = slash == std::string_view::npos ? "" : std::string(prefix_path.substr(0, slash + 1));
  fs::path root = path_from_utf8(std::string(pre) + folder);
  // A template such as "?.lua" with a top-level prefix walks the current directory.
  if (pre.empty() && folder.empty()) root = ".";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  auto options = fs::directory_options::follow_directory_symlink | fs::directory_options::skip_permission_denied;
  fs::recursive_directory_iterator it(root, options, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Without a folder part the prefix names no subfolder, so only the top level is read; the
    // depth limit also ends cycles of links.
    if (folder.empty() || it.depth() >= deepest_folder) it.disable_recursion_pending();
    if (!fs::is_regular_file(it->path(), ec)) continue;
    std::string relative = folder + path_utf8(it->path().lexically_relative(root));
#ifdef _WIN32
    for (char& c : relative)
      if (c == '\\') c = '/';
#endif
    if (!relative.starts_with(prefix_path) || !relative.ends_with(post) || relative.size() <= post.size()) continue;
    std::string middle = relative.substr(0, relative.size() - post.size());
    // A dot in the folder or file part would map back to a different path; for example
    // "a/b/c.d.lua" leaves "a/b/c.d", so the file is skipped.
    if (middle.find('.') != std::string::npos) continue;
    std::string name = middle;
    for (char& c : name)
      if (c == '/') c = '.';
    if (is_module_name(name)) names->insert(name);
  }
}

}  // namespace

std::vector<std::string> list_package(std::string_view prefix, std::string_view templates) {
  std::string prefix_path(prefix);
  for (char& c : prefix_path)
    if (c == '.') c = '/';
  std::set<std::string> names;
  for (std::string_view one : template_list(templates)) {
    size_t mark = one.find('?');
    // Templates with no '?' or with more than one cannot map a name to a single path, so they are
    // skipped.
    if (mark == std::string_view::npos || one.find('?', mark + 1) != std::string_view::npos) continue;
    std::string pre(one.substr(0, mark));
    std::string post(one.substr(mark + 1));
    for (char& c : post)
      if (c == '\\') c = '/';
    list_template(prefix_path, pre, post, &names);
  }
  return std::vector<std::string>(names.begin(), names.end());
}
