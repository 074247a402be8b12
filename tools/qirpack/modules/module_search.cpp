#include "tools/qirpack/modules/module_search.h"

#include <cstdio>
#include <deque>
#include <set>

#include "host/native_names.h"
#include "tools/qirpack/archive/native_entries.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/modules/lua_requires.h"

namespace fs = std::filesystem;

namespace {

const char* const standard_modules[] = {"_G", "coroutine", "debug",  "io",    "math",
                                        "os", "package",   "string", "table", "utf8"};

bool is_standard(const std::string& name) {
  for (const char* s : standard_modules)
    if (name == s) return true;
  return false;
}

bool is_lua_name(std::string_view name) { return fold_name_case(name).ends_with(".lua"); }

bool is_readable(const std::string& file) {
  fs::path path = fs::path(file);
  std::error_code ec;
  if (fs::is_directory(path, ec)) return false;  // fopen succeeds on a directory on Linux
  std::FILE* f = open_for_reading(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

std::string place_of(std::string_view used) {
  std::string dir(used.substr(0, used.find('?')));
  while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
  return dir.empty() ? std::string(".") : dir;
}

struct pending {
  std::string name;
  std::string from;  // "main.lua:3", or empty for --module
  bool required = false;
};

struct search_state {
  std::vector<input_entry>* entries;
  std::set<std::string> present;  // folded archive names
  std::deque<pending> queue;
  module_report* report;
};

int scan_file(search_state* st, const input_entry& entry, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_whole_file(entry.source, &bytes, err) != 0) return -1;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  for (const required_name& r : find_required_names(text))
    st->queue.push_back(pending{r.name, entry.name + ":" + std::to_string(r.line), false});
  return 0;
}

// True when an entry already gives module name: as Lua source, or as a native library.
bool already_packed(const search_state& st, const std::string& name) {
  std::string path = name;
  for (char& c : path)
    if (c == '.') c = '/';
  if (st.present.count(fold_name_case(path + ".lua")) || st.present.count(fold_name_case(path + "/init.lua")))
    return true;
  if (st.present.count(fold_name_case(native_module_entry(name)))) return true;
  std::string root = native_root_entry(name);
  return !root.empty() && st.present.count(fold_name_case(root));
}

void note_place(module_report* report, const std::string& used) {
  std::string dir = place_of(used);
  report->found++;
  for (module_place& p : report->places)
    if (p.dir == dir) {
      p.count++;
      return;
    }
  report->places.push_back(module_place{dir, 1});
}

enum class found_module {
  added,   // packed, and scanned when it is Lua source
  noted,   // its name is unsafe: a note says so, nothing is packed
  failed,  // the scan could not read it: *err says why
};

// Adds the file as entry `name` and scans it when it is Lua source.
found_module add_found(search_state* st, const std::string& name, const std::string& file, const std::string& used,
                       const pending& p, std::string* err) {
  std::string why;
  if (check_entry_name(name, &why) != 0) {
    st->report->notes.push_back("module '" + p.name + "' found as " + file + ": " + why + "; not packed");
    return found_module::noted;
  }
  input_entry entry{name, fs::path(file)};
  st->entries->push_back(entry);
  st->present.insert(fold_name_case(name));
  note_place(st->report, used);
  if (is_lua_name(name) && scan_file(st, entry, err) != 0) return found_module::failed;
  return found_module::added;
}

std::string required_by(const pending& p) {
  return p.from.empty() ? std::string("given with --module") : "required by " + p.from;
}

// One native library found through the cpath: packed when it is a Windows x64 DLL.
int add_native(search_state* st, const std::string& entry_name, const std::string& file, const std::string& used,
               const pending& p, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_whole_file(fs::path(file), &bytes, err) != 0) return -1;
  std::string why;
  if (check_dll_image(bytes, &why) != 0) {
    std::string note = "native module '" + p.name + "' (" + required_by(p) + ") found as " + file + ", which is " +
                       why +
                       ": not packed; it cannot run on Windows x64, give the module's Windows "
                       "build (a .dll) with --cpath or as a file";
    if (p.required) {
      *err = note;
      return -1;
    }
    st->report->notes.push_back(note);
    return 0;
  }
  found_module found = add_found(st, entry_name, file, used, p, err);
  if (found == found_module::added) st->report->native.push_back(entry_name);
  return found == found_module::failed ? -1 : 0;
}

// Looks the pending name up in the Lua path, then in the cpath (its own library, then
// the all-in-one library of its first part), and adds what it finds; a name found
// nowhere is a note, or for --module an error. 0, or -1 with a message.
int look_up_module(search_state* st, const pending& p, const std::string& path, const std::string& cpath,
                   std::string* err) {
  std::string file, used;
  if (search_templates(p.name, path, &file, &used)) {
    std::string base = p.name;
    for (char& c : base)
      if (c == '.') c = '/';
    bool init = used.ends_with("?/init.lua") || used.ends_with("?\\init.lua");
    std::string entry = base + (init ? "/init.lua" : ".lua");
    return add_found(st, entry, file, used, p, err) == found_module::failed ? -1 : 0;
  }
  if (search_templates(p.name, cpath, &file, &used))
    return add_native(st, native_module_entry(p.name), file, used, p, err);
  std::string root = native_root_entry(p.name);
  if (!root.empty() && search_templates(p.name.substr(0, p.name.find('.')), cpath, &file, &used))
    return add_native(st, root, file, used, p, err);
  if (p.required) {
    *err = "module '" + p.name + "' given with --module not found in the path or the cpath";
    return -1;
  }
  st->report->notes.push_back("module '" + p.name + "' not found (" + required_by(p) + "); not packed");
  return 0;
}

}  // namespace

const char* default_lua_path() {
#ifdef _WIN32
  return ".\\?.lua;.\\?\\init.lua";
#else
  return "/usr/local/share/lua/5.4/?.lua;/usr/local/share/lua/5.4/?/init.lua;"
         "/usr/local/lib/lua/5.4/?.lua;/usr/local/lib/lua/5.4/?/init.lua;"
         "/usr/share/lua/5.4/?.lua;/usr/share/lua/5.4/?/init.lua;./?.lua;./?/init.lua";
#endif
}

const char* default_lua_cpath() {
#ifdef _WIN32
  return ".\\?.dll";
#else
  return "/usr/local/lib/lua/5.4/?.so;/usr/lib/x86_64-linux-gnu/lua/5.4/?.so;"
         "/usr/lib/lua/5.4/?.so;/usr/local/lib/lua/5.4/loadall.so;./?.so";
#endif
}

std::string effective_templates(bool given_set, const std::string& given, const char* var, env_lookup env,
                                const char* dft) {
  const char* text = nullptr;
  if (given_set) {
    text = given.c_str();
  } else {
    std::string versioned = std::string(var) + "_5_4";
    text = env(versioned.c_str());
    if (!text) text = env(var);
  }
  if (!text) return dft;
  std::string path(text);
  size_t mark = path.find(";;");
  if (mark == std::string::npos) return path;
  std::string out;
  if (mark > 0) {
    out.append(path, 0, mark);
    out.push_back(';');
  }
  out.append(dft);
  if (mark + 2 < path.size()) {
    out.push_back(';');
    out.append(path, mark + 2, std::string::npos);
  }
  return out;
}

std::vector<std::string_view> template_list(std::string_view templates) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= templates.size()) {
    size_t end = templates.find(';', start);
    if (end == std::string_view::npos) end = templates.size();
    if (end > start) out.push_back(templates.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool search_templates(std::string_view name, std::string_view templates, std::string* file, std::string* used) {
  std::string path(name);
  for (char& c : path)
    if (c == '.') c = '/';
  for (std::string_view one : template_list(templates)) {
    std::string candidate;
    for (char c : one) {
      if (c == '?')
        candidate += path;
      else
        candidate.push_back(c);
    }
    if (is_readable(candidate)) {
      *file = candidate;
      *used = std::string(one);
      return true;
    }
  }
  return false;
}

int add_required_modules(const module_search_options& options, env_lookup env, std::vector<input_entry>* entries,
                         module_report* report, std::string* err) {
  std::string path = effective_templates(options.path_given, options.path, "LUA_PATH", env, default_lua_path());
  std::string cpath = effective_templates(options.cpath_given, options.cpath, "LUA_CPATH", env, default_lua_cpath());
  report->cpath = cpath;
  search_state st{entries, {}, {}, report};
  for (const input_entry& e : *entries) st.present.insert(fold_name_case(e.name));
  for (const std::string& name : options.modules) st.queue.push_back(pending{name, "", true});
  size_t given = entries->size();
  for (size_t i = 0; i < given; i++)
    if (is_lua_name((*entries)[i].name) && scan_file(&st, (*entries)[i], err) != 0) return -1;

  std::set<std::string> excluded(options.excluded.begin(), options.excluded.end());
  std::set<std::string> done;
  while (!st.queue.empty()) {
    pending p = st.queue.front();
    st.queue.pop_front();
    if (p.name.empty() || is_standard(p.name) || excluded.count(p.name)) continue;
    if (!done.insert(p.name).second) continue;
    if (already_packed(st, p.name)) continue;
    if (look_up_module(&st, p, path, cpath, err) != 0) return -1;
  }
  return 0;
}

std::string describe_found_modules(const module_report& report) {
  std::string text = std::to_string(report.found) + (report.found == 1 ? " module" : " modules") + " found";
  if (report.places.empty()) return text;
  text += " (";
  for (size_t i = 0; i < report.places.size(); i++) {
    if (i) text += ", ";
    text += std::to_string(report.places[i].count) + " in " + report.places[i].dir;
  }
  return text + ")";
}
