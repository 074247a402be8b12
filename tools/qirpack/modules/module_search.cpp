#include "tools/qirpack/modules/module_search.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>

#include "host/native_names.h"
#include "tools/qirpack/archive/native_entries.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/modules/lua_requires.h"
#include "tools/qirpack/modules/package_listing.h"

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
  fs::path path = path_from_utf8(file);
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

std::string module_path(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

// The first part of the module an entry gives ("a" for "a/b.lua" and "a.dll"), or
// empty for an entry that is not a module.
std::string top_of_entry(const std::string& name) {
  std::string folded = fold_name_case(name);
  if (!folded.ends_with(".lua") && !folded.ends_with(".dll")) return "";
  std::string top = name.substr(0, name.find('/'));
  return top.substr(0, top.find('.'));
}

// The template with each '?' replaced by path.
std::string filled_template(std::string_view one, const std::string& path) {
  std::string out;
  for (char c : one) {
    if (c == '?')
      out += path;
    else
      out.push_back(c);
  }
  return out;
}

std::string top_of_name(const std::string& name) { return name.substr(0, name.find('.')); }

enum class pending_kind {
  call,      // a literal require, or a computed one whose names are known
  optional,  // behind pcall or xpcall
  given,     // --module: must be found
  member,    // listed under a package: packed when found, silent otherwise
  data,      // a string constant naming a module: the same
  recorded,  // loaded by a recording run
};

constexpr size_t no_site = static_cast<size_t>(-1);

struct pending {
  std::string name;
  std::string from;  // "main.lua:3"; empty for --module and recorded names
  pending_kind kind = pending_kind::call;
  std::string fallback_of;  // the optional module this one stands in for
  size_t site = no_site;    // the package site that listed it
  std::string file;         // for a recorded Lua module: the file the run loaded
  // Asked for by a module that was packed only in case the program loads it (a member
  // of a package, a name kept as data): what it needs is not missed with a note.
  bool speculative = false;
};

// What one packed Lua file asks for, kept so that a file packed in case it is loaded
// can be read again as needed once a require names it.
struct scanned_file {
  bool speculative = false;
  std::vector<pending> loads;
};

// A string constant of a packed Lua file that may name a module (or be a format pattern
// for a package's), taken when the program loads a module of its first part.
struct candidate {
  named_string text;
  std::string from;  // "file:line"
  bool taken = false;
};

// A call of another module's field, read as requires once that module is read and the
// field is a wrapper there.
struct field_call {
  module_call call;
  std::string file;  // the file it stands in
  bool speculative = false;
  bool done = false;
};

// A wrapper stored in a module's field, and its line in the summary.
struct field_wrapper {
  require_wrapper wrapper;
  std::string file;
  size_t site = 0;  // in report->wrappers
};

// A name found nowhere (or only as a library for another system), and who asked.
struct missing_name {
  std::string name;
  std::string hard_from;  // the first site that needs it (call or recording); empty: none
  std::string optional_from;
  std::string foreign_file;  // a library found for another system, and what it is
  std::string foreign_why;
};

struct search_state {
  std::vector<input_entry>* entries = nullptr;
  const search_paths* paths = nullptr;
  module_report* report = nullptr;
  std::set<std::string> present;      // folded archive names
  std::set<std::string> tops;         // first parts of the modules the archive holds
  std::vector<std::string> excluded;  // --exclude-module: names and 'a.b.*' packages
  std::deque<pending> queue;
  std::vector<candidate> candidates;
  std::set<std::string> found;                  // names packed or present
  std::map<std::string, std::string> entry_of;  // module name to the entry the search added
  std::map<std::string, scanned_file> scans;    // by entry name
  std::set<std::string> tried_exact;            // names a member or data lookup did not find
  std::vector<missing_name> missing;
  std::map<std::string, size_t> missing_index;
  bool recording_phase = false;
  std::vector<field_call> field_calls;
  std::map<std::string, std::vector<field_wrapper>> field_wrappers;  // by the module's name
  std::set<std::string> read_modules;                                // the modules scanned
  std::vector<std::string> disk_roots;                               // where run files are looked for
  std::set<std::string> disk_read;                                   // the run files read, by path
  // Optional modules that only the shipped folder has, left out: the first site of each.
  std::map<std::string, std::string> left_out;
};

void note_entry(search_state* st, const std::string& name) {
  st->present.insert(fold_name_case(name));
  std::string top = top_of_entry(name);
  if (!top.empty()) st->tops.insert(top);
}

// True when an entry already gives module name: as Lua source, or as its own library.
bool entry_gives(const search_state& st, const std::string& name) {
  std::string path = module_path(name);
  return st.present.count(fold_name_case(path + ".lua")) || st.present.count(fold_name_case(path + "/init.lua")) ||
         st.present.count(fold_name_case(native_module_entry(name)));
}

std::string required_by(const pending& p) {
  switch (p.kind) {
    case pending_kind::given:
      return "given with --module";
    case pending_kind::recorded:
      return "loaded by a recording run";
    default:
      return "required by " + p.from;
  }
}

void note_computed(search_state* st, const std::string& file, int line) {
  st->report->notes.push_back(file + ":" + std::to_string(line) +
                              ": require of a computed name: qirpack cannot tell which modules it loads; pack them "
                              "with --module NAME or --module 'PACKAGE.*', or record a run with --record");
}

// The module an entry gives: "a/b.lua" and "a/b/init.lua" give "a.b"; empty for
// another file.
std::string module_of_entry(const std::string& name) {
  if (!is_lua_name(name)) return "";
  std::string path = name.substr(0, name.size() - 4);
  if (path.ends_with("/init")) path.resize(path.size() - 5);
  for (char& c : path)
    if (c == '/') c = '.';
  return path;
}

int add_package_site(search_state* st, const std::string& prefix, const std::string& from, bool must_find, bool data,
                     std::string* err) {
  size_t site = st->report->packages.size();
  st->report->packages.push_back(package_site{prefix, from, 0, data});
  std::set<std::string> names;
  for (const std::string* templates : {&st->paths->path, &st->paths->cpath})
    for (std::string& name : list_package(prefix, *templates)) names.insert(std::move(name));
  if (names.empty() && must_find) {
    *err = "--module '" + prefix + "*' matches no module in the path or the cpath";
    return -1;
  }
  for (const std::string& name : names)
    st->queue.push_back(pending{name, from, pending_kind::member, "", site, "", !must_find});
  return 0;
}

int scan_text(search_state* st, const std::string& name, std::string_view text, bool speculative, std::string* err);

// A file the program runs from disk (path as written, relative): read for what it
// requires when it stands in the folder of main.lua or under a folder input. A packed
// entry is read as an entry; another file is read but not packed.
int read_run_file(search_state* st, const std::string& path, const std::string& from, bool speculative,
                  std::string* err) {
  fs::path relative = path_from_utf8(path);
  if (relative.is_absolute() || relative.has_root_name()) return 0;
  for (const fs::path& part : relative)
    if (part == "..") return 0;
  for (const std::string& root : st->disk_roots) {
    fs::path file = root.empty() ? relative : path_from_utf8(root) / relative;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    for (const input_entry& e : *st->entries)
      if (!e.made && fs::equivalent(e.source, file, ec)) {
        if (is_lua_name(e.name) || st->scans.count(e.name)) return 0;  // read as an entry already
        std::vector<uint8_t> bytes;
        if (read_entry(e, &bytes, err) != 0) return -1;
        return scan_text(st, e.name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         speculative, err);
      }
    std::string key = path_utf8(fs::weakly_canonical(file, ec));
    if (!st->disk_read.insert(key).second) return 0;
    std::vector<uint8_t> bytes;
    if (read_whole_file(file, &bytes, err) != 0) return -1;
    st->report->disk_files.push_back(path + " (" + from + ")");
    return scan_text(st, path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), speculative,
                     err);
  }
  return 0;
}

// Queues what one wrapper call (or several) gives as pendings from file.
void queue_wrapper_requires(search_state* st, const std::string& file, const std::vector<required_name>& reqs,
                            bool speculative) {
  for (const required_name& r : reqs) {
    std::string from = file + ":" + std::to_string(r.line);
    if (r.package) {
      std::string ignored;
      add_package_site(st, r.name, from, false, false, &ignored);
      continue;
    }
    st->queue.push_back(
        pending{r.name, from, r.optional ? pending_kind::optional : pending_kind::call, "", no_site, "", speculative});
  }
}

// Reads what a Lua text loads and queues it (name: the entry, or a run file's path);
// speculative for a file packed only in case the program loads it.
int scan_text(search_state* st, const std::string& name, std::string_view text, bool speculative, std::string* err) {
  lua_source_reading reading = read_lua_source(text);
  scanned_file& scan = st->scans[name];
  scan.speculative = speculative;
  for (const required_name& r : reading.required) {
    std::string from = name + ":" + std::to_string(r.line);
    if (r.package) {
      if (add_package_site(st, r.name, from, false, false, err) != 0) return -1;
      continue;
    }
    pending p{r.name, from, r.optional ? pending_kind::optional : pending_kind::call, "", no_site, "", speculative};
    if (r.fallback_of >= 0) p.fallback_of = reading.required[static_cast<size_t>(r.fallback_of)].name;
    scan.loads.push_back(p);
    st->queue.push_back(std::move(p));
  }
  for (int line : reading.computed_lines) note_computed(st, name, line);
  for (const named_string& s : reading.strings)
    st->candidates.push_back(candidate{s, name + ":" + std::to_string(s.line), false});
  std::string module_name = module_of_entry(name);
  if (!module_name.empty()) st->read_modules.insert(module_name);
  for (const require_wrapper& w : reading.wrappers) {
    size_t site = st->report->wrappers.size();
    st->report->wrappers.push_back(
        wrapper_site{w.name, name + ":" + std::to_string(w.line), w.optional, static_cast<size_t>(w.calls)});
    if (!w.field.empty() && !module_name.empty())
      st->field_wrappers[module_name].push_back(field_wrapper{w, name, site});
  }
  for (const module_call& c : reading.module_calls) st->field_calls.push_back(field_call{c, name, speculative, false});
  for (const run_file& f : reading.run_files)
    if (read_run_file(st, f.path, name + ":" + std::to_string(f.line), speculative, err) != 0) return -1;
  return 0;
}

// Reads what a packed Lua file loads and queues it.
int scan_file(search_state* st, const input_entry& entry, bool speculative, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_entry(entry, &bytes, err) != 0) return -1;
  return scan_text(st, entry.name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   speculative, err);
}

// The calls of other modules' fields whose modules have been read: those of a wrapper
// are requires of what they pass. True when any was taken.
bool take_field_calls(search_state* st) {
  bool took = false;
  for (field_call& c : st->field_calls) {
    if (c.done || !st->read_modules.count(c.call.module)) continue;
    c.done = true;
    auto wrappers = st->field_wrappers.find(c.call.module);
    if (wrappers == st->field_wrappers.end()) continue;
    for (field_wrapper& fw : wrappers->second) {
      if (fw.wrapper.field != c.call.field) continue;
      int at = fw.wrapper.param - (c.call.method ? 1 : 0);
      if (at < 0 || static_cast<size_t>(at) >= c.call.args.size()) break;
      std::vector<required_name> reqs;
      if (requires_of_call(fw.wrapper, c.call.args[static_cast<size_t>(at)], c.call.optional, c.call.line, -1, &reqs))
        queue_wrapper_requires(st, c.file, reqs, c.speculative);
      else
        note_computed(st, c.file, c.call.line);
      st->report->wrappers[fw.site].calls++;
      took = true;
      break;
    }
  }
  return took;
}

void note_place(module_report* report, const std::string& dir) {
  report->found++;
  for (module_place& p : report->places)
    if (p.dir == dir) {
      p.count++;
      return;
    }
  report->places.push_back(module_place{dir, 1});
}

bool is_shipped_template(const search_state& st, const std::string& used) {
  for (const std::string* shipped : {&st.paths->shipped_path, &st.paths->shipped_cpath})
    for (std::string_view one : template_list(*shipped))
      if (one == used) return true;
  return false;
}

// Why the search packs a module and what asked for it, for --report and -v.
void origin_of(const search_state& st, const pending& p, input_entry* entry) {
  switch (p.kind) {
    case pending_kind::call:
      entry->origin = "require";
      break;
    case pending_kind::optional:
      entry->origin = "optional";
      break;
    case pending_kind::given:
      entry->origin = "module";
      break;
    case pending_kind::member:
      entry->origin = "package";
      break;
    case pending_kind::data:
      entry->origin = "string";
      break;
    case pending_kind::recorded:
      entry->origin = "recorded";
      break;
  }
  entry->by = p.from;
  if (p.site != no_site)
    entry->by = st.report->packages[p.site].prefix + "* (" + st.report->packages[p.site].from + ")";
}

enum class found_module {
  added,   // packed, and scanned when it is Lua source
  noted,   // its name is unsafe: a note says so, nothing is packed
  failed,  // the scan could not read it: *err says why
};

// Adds the file as entry `name` and scans it when it is Lua source. used is the
// template that found it (empty for a file a recording run named).
found_module add_found(search_state* st, const std::string& name, const std::string& file, const std::string& used,
                       const pending& p, std::string* err) {
  std::string why;
  if (check_entry_name(name, &why) != 0) {
    st->report->notes.push_back("module '" + p.name + "' found as " + file + ": " + why + "; not packed");
    return found_module::noted;
  }
  bool shipped = !used.empty() && is_shipped_template(*st, used);
  bool native = fold_name_case(name).ends_with(".dll");
  input_entry entry{name, path_from_utf8(file)};
  origin_of(*st, p, &entry);
  std::vector<std::string> origin;
  if (st->recording_phase) origin.push_back("recorded");
  if (shipped)
    origin.push_back("shipped");
  else if (native)
    origin.push_back("cpath");
  for (const std::string& word : origin) entry.comment += (entry.comment.empty() ? "" : ",") + word;
  st->entries->push_back(entry);
  note_entry(st, name);
  std::string place = used.empty() ? path_utf8(path_from_utf8(file).parent_path()) : place_of(used);
  note_place(st->report, shipped ? place + " (shipped)" : place);
  if (p.site != no_site) st->report->packages[p.site].added++;
  if (st->recording_phase) st->report->recorded.push_back(name);
  st->entry_of[p.name] = name;
  if (native) {
    st->report->native.push_back(name);
    st->report->native_origins.push_back(native_origin{name, file, shipped});
  }
  bool speculative = p.speculative || p.kind == pending_kind::member || p.kind == pending_kind::data;
  if (is_lua_name(name) && scan_file(st, entry, speculative, err) != 0) return found_module::failed;
  return found_module::added;
}

enum class lookup_result { added, present, foreign, missing, left_out, failed };

// True when lua5.4 finds name on this machine, without the shipped folder: a Lua file of
// the path, or a library of the cpath for any system (its own or the all-in-one).
bool found_here(const search_state& st, const std::string& name) {
  if (!template_matches(name, st.paths->own_path).empty() || !template_matches(name, st.paths->own_cpath).empty())
    return true;
  size_t dot = name.find('.');
  return dot != std::string::npos && !template_matches(name.substr(0, dot), st.paths->own_cpath).empty();
}

// An optional module (behind pcall, or asked for only in case) that the shipped folder
// gives and this machine does not: lua5.4 main.lua runs without it here, and so must
// the packed program.
bool leaves_out(const search_state& st, const pending& p, const std::string& used) {
  return (p.kind == pending_kind::optional || p.speculative) && is_shipped_template(st, used) &&
         !found_here(st, p.name);
}

// The first Windows x64 DLL among the matches of name in the cpath; *foreign names the
// first other library met, and why it cannot be packed. 1 when found, 0 when not, -1
// with a message when a file cannot be read.
int find_native(const search_state& st, std::string_view name, template_match* out, template_match* foreign,
                std::string* why, std::string* err) {
  for (const template_match& m : template_matches(name, st.paths->cpath)) {
    std::vector<uint8_t> bytes;
    if (read_whole_file(path_from_utf8(m.file), &bytes, err) != 0) return -1;
    std::string reason;
    if (check_dll_image(bytes, &reason) == 0) {
      *out = m;
      return 1;
    }
    if (foreign->file.empty()) {
      *foreign = m;
      *why = reason;
    }
  }
  return 0;
}

// Looks the name up as lua5.4 and the host do: the Lua path, the cpath for its own
// library, then the all-in-one library of its first part (not for a member of a
// package or a name kept as data: those must be found as they are named).
lookup_result look_up_module(search_state* st, const pending& p, missing_name* miss, std::string* err) {
  if (entry_gives(*st, p.name)) return lookup_result::present;
  std::string file, used;
  auto added = [&](found_module f) { return f == found_module::failed ? lookup_result::failed : lookup_result::added; };
  if (search_templates(p.name, st->paths->path, &file, &used)) {
    if (leaves_out(*st, p, used)) return lookup_result::left_out;
    bool init = used.ends_with("?/init.lua") || used.ends_with("?\\init.lua");
    return added(add_found(st, module_path(p.name) + (init ? "/init.lua" : ".lua"), file, used, p, err));
  }
  template_match match, foreign;
  std::string why;
  int rc = find_native(*st, p.name, &match, &foreign, &why, err);
  if (rc < 0) return lookup_result::failed;
  if (rc > 0 && leaves_out(*st, p, match.used)) return lookup_result::left_out;
  if (rc > 0) return added(add_found(st, native_module_entry(p.name), match.file, match.used, p, err));
  std::string root = native_root_entry(p.name);
  bool exact = p.kind == pending_kind::member || p.kind == pending_kind::data;
  if (!root.empty() && !exact) {
    if (st->present.count(fold_name_case(root))) return lookup_result::present;
    rc = find_native(*st, p.name.substr(0, p.name.find('.')), &match, &foreign, &why, err);
    if (rc < 0) return lookup_result::failed;
    if (rc > 0 && leaves_out(*st, p, match.used)) return lookup_result::left_out;
    if (rc > 0) return added(add_found(st, root, match.file, match.used, p, err));
  }
  if (p.kind == pending_kind::recorded && !p.file.empty() && is_readable(p.file)) {
    // A Lua file the run found beyond the search path (a path the program set itself).
    std::string base = module_path(p.name);
    std::string shown = p.file;
    std::replace(shown.begin(), shown.end(), '\\', '/');
    bool init = shown.ends_with(base + "/init.lua");
    return added(add_found(st, base + (init ? "/init.lua" : ".lua"), p.file, "", p, err));
  }
  if (!foreign.file.empty()) {
    miss->foreign_file = foreign.file;
    miss->foreign_why = why;
    return lookup_result::foreign;
  }
  return lookup_result::missing;
}

missing_name* missing_entry(search_state* st, const std::string& name) {
  auto [it, fresh] = st->missing_index.emplace(name, st->missing.size());
  if (fresh) st->missing.push_back(missing_name{name, "", "", "", ""});
  return &st->missing[it->second];
}

bool alternative_found(const search_state& st, const std::string& name) {
  if (is_standard(name) || st.found.count(name)) return true;
  return !module_excluded(st.excluded, name) && entry_gives(st, name);
}

// Who asked for a name that is not packed: a require that needs it, an optional one,
// or one that only stands in for an optional module that was found.
void add_missing_site(search_state* st, missing_name* m, const pending& p) {
  if (p.kind == pending_kind::call && !p.fallback_of.empty() && alternative_found(*st, p.fallback_of)) return;
  if (p.speculative) {
    if (p.kind == pending_kind::call || p.kind == pending_kind::optional)
      if (m->optional_from.empty()) m->optional_from = required_by(p);
    return;
  }
  switch (p.kind) {
    case pending_kind::call:
    case pending_kind::recorded:
      if (m->hard_from.empty()) m->hard_from = required_by(p);
      return;
    case pending_kind::optional:
      if (m->optional_from.empty()) m->optional_from = required_by(p);
      return;
    case pending_kind::given:
    case pending_kind::member:
    case pending_kind::data:
      return;
  }
}

// A module packed in case it was loaded turns out to be required: what it asks for is
// asked for in earnest.
void confirm_module(search_state* st, const std::string& name) {
  auto entry = st->entry_of.find(name);
  if (entry == st->entry_of.end()) return;
  auto scan = st->scans.find(entry->second);
  if (scan == st->scans.end() || !scan->second.speculative) return;
  scan->second.speculative = false;
  for (pending p : scan->second.loads) {
    p.speculative = false;
    st->queue.push_back(std::move(p));
  }
}

int process_pending(search_state* st, const pending& p, std::string* err) {
  if (p.name.empty() || is_standard(p.name) || module_excluded(st->excluded, p.name)) return 0;
  bool exact = p.kind == pending_kind::member || p.kind == pending_kind::data;
  if (st->found.count(p.name)) {
    if (!exact && !p.speculative) confirm_module(st, p.name);
    return 0;
  }
  if (exact && st->tried_exact.count(p.name)) return 0;
  auto known = st->missing_index.find(p.name);
  if (known != st->missing_index.end() && p.kind != pending_kind::given && p.kind != pending_kind::recorded) {
    add_missing_site(st, &st->missing[known->second], p);
    return 0;
  }
  missing_name miss{p.name, "", "", "", ""};
  switch (look_up_module(st, p, &miss, err)) {
    case lookup_result::failed:
      return -1;
    case lookup_result::added:
    case lookup_result::present:
      st->found.insert(p.name);
      return 0;
    case lookup_result::left_out:
      st->left_out.emplace(p.name, p.from);
      return 0;
    case lookup_result::foreign:
    case lookup_result::missing:
      break;
  }
  if (p.kind == pending_kind::given) {
    *err = miss.foreign_file.empty() ? "module '" + p.name + "' given with --module not found in the path or the cpath"
                                     : "native module '" + p.name + "' (given with --module) found as " +
                                           miss.foreign_file + ", which is " + miss.foreign_why +
                                           ": it cannot run on Windows x64; give the module's Windows build (a .dll) "
                                           "with --cpath or as a file";
    return -1;
  }
  if (exact) {
    st->tried_exact.insert(p.name);
    return 0;
  }
  missing_name* m = missing_entry(st, p.name);
  if (m->foreign_file.empty()) {
    m->foreign_file = miss.foreign_file;
    m->foreign_why = miss.foreign_why;
  }
  add_missing_site(st, m, p);
  return 0;
}

// Takes the string constants whose first part is now a module the archive holds: a
// name as a module to pack when found, a pattern as its package. True when any was taken.
bool take_candidates(search_state* st, std::string* err, bool* failed) {
  bool took = false;
  for (size_t i = 0; i < st->candidates.size(); i++) {
    candidate& c = st->candidates[i];
    if (c.taken || !st->tops.count(top_of_name(c.text.text))) continue;
    c.taken = true;
    took = true;
    if (c.text.pattern) {
      if (add_package_site(st, c.text.text, c.from, false, true, err) != 0) *failed = true;
    } else {
      st->queue.push_back(pending{c.text.text, c.from, pending_kind::data, "", no_site, "", true});
    }
  }
  return took;
}

// The notes and the list of optional names for what was not packed, in the order met.
void report_missing(search_state* st) {
  for (const missing_name& m : st->missing) {
    const std::string& site = m.hard_from.empty() ? m.optional_from : m.hard_from;
    if (site.empty()) continue;
    if (!m.foreign_file.empty()) {
      st->report->notes.push_back("native module '" + m.name + "' (" + site + ") found as " + m.foreign_file +
                                  ", which is " + m.foreign_why +
                                  ": not packed; it cannot run on Windows x64. Build the module for Windows from "
                                  "its rock's source with --build-native SOURCE (a folder or archive that holds "
                                  "the rockspec: from luarocks download --source ROCK, apt-get source PACKAGE, or "
                                  "a git checkout), or give its Windows build (a .dll) with --cpath or as a file");
    } else if (!m.hard_from.empty()) {
      st->report->notes.push_back("module '" + m.name + "' not found (" + m.hard_from + "); not packed");
    } else {
      st->report->optional_missing.push_back(m.name);
    }
  }
  std::sort(st->report->optional_missing.begin(), st->report->optional_missing.end());
  for (const auto& [name, from] : st->left_out)
    if (!st->found.count(name))
      st->report->notes.push_back(from + ": optional module '" + name +
                                  "' not packed: only qirpack's shipped modules have it and lua5.4 does not find it "
                                  "on this machine, so the packed program goes on without it as lua5.4 main.lua "
                                  "does here; to pack it, give --module " +
                                  name);
  // A wrapper stored in a field that no call reaches: its require is a computed name.
  for (const auto& [module_name, wrappers] : st->field_wrappers)
    for (const field_wrapper& fw : wrappers)
      if (st->report->wrappers[fw.site].calls == 0 && fw.wrapper.prefix.empty())
        note_computed(st, fw.file, fw.wrapper.require_line);
}

// Appends the shipped folder's templates, ?.lua and ?/init.lua or ?.dll, to templates.
std::string with_shipped(const std::string& templates, const std::string& shipped) {
  if (shipped.empty()) return templates;
  return templates.empty() ? shipped : templates + ";" + shipped;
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

std::vector<template_match> template_matches(std::string_view name, std::string_view templates) {
  std::string path = module_path(name);
  std::vector<template_match> out;
  for (std::string_view one : template_list(templates)) {
    std::string candidate = filled_template(one, path);
    if (is_readable(candidate)) out.push_back(template_match{candidate, std::string(one)});
  }
  return out;
}

bool search_templates(std::string_view name, std::string_view templates, std::string* file, std::string* used) {
  std::string path = module_path(name);
  for (std::string_view one : template_list(templates)) {
    std::string candidate = filled_template(one, path);
    if (is_readable(candidate)) {
      *file = candidate;
      *used = std::string(one);
      return true;
    }
  }
  return false;
}

search_paths effective_search_paths(const module_search_options& options, env_lookup env) {
  search_paths paths;
  if (!options.shipped_dir.empty()) {
    const std::string& d = options.shipped_dir;
#ifdef _WIN32
    const char* sep = "\\";
#else
    const char* sep = "/";
#endif
    paths.shipped_path = d + sep + "?.lua;" + d + sep + "?" + sep + "init.lua";
    paths.shipped_cpath = d + sep + "?.dll";
  }
  paths.own_path = effective_templates(options.path_given, options.path, "LUA_PATH", env, default_lua_path());
  paths.own_cpath = effective_templates(options.cpath_given, options.cpath, "LUA_CPATH", env, default_lua_cpath());
  paths.path = with_shipped(paths.own_path, paths.shipped_path);
  paths.cpath = with_shipped(paths.own_cpath, paths.shipped_cpath);
  return paths;
}

int add_required_modules(const module_search_options& options, env_lookup env, std::vector<input_entry>* entries,
                         module_report* report, std::string* err) {
  search_paths paths = effective_search_paths(options, env);
  report->cpath = paths.cpath;
  search_state st;
  st.entries = entries;
  st.paths = &paths;
  st.report = report;
  st.excluded = options.excluded;
  for (const input_entry& e : *entries) {
    note_entry(&st, e.name);
    if (e.name == "main.lua") st.disk_roots.push_back(path_utf8(e.source.parent_path()));
  }
  st.disk_roots.insert(st.disk_roots.end(), options.disk_roots.begin(), options.disk_roots.end());
  for (const std::string& name : options.modules) {
    if (name.ends_with(".*")) {
      if (add_package_site(&st, name.substr(0, name.size() - 1), "--module", true, false, err) != 0) return -1;
    } else {
      st.queue.push_back(pending{name, "", pending_kind::given, "", no_site, "", false});
    }
  }
  size_t given = entries->size();
  for (size_t i = 0; i < given; i++)
    if (is_lua_name((*entries)[i].name) && scan_file(&st, (*entries)[i], false, err) != 0) return -1;

  for (;;) {
    while (!st.queue.empty()) {
      pending p = st.queue.front();
      st.queue.pop_front();
      if (process_pending(&st, p, err) != 0) return -1;
    }
    bool failed = false;
    if (take_candidates(&st, err, &failed)) {
      if (failed) return -1;
      continue;
    }
    if (take_field_calls(&st)) continue;
    if (st.recording_phase || options.recorded.empty()) break;
    st.recording_phase = true;
    for (const recorded_module& m : options.recorded)
      st.queue.push_back(
          pending{m.name, "", pending_kind::recorded, "", no_site, m.native ? std::string() : m.file, false});
  }
  report_missing(&st);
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

std::vector<std::string> describe_search_details(const module_report& report) {
  std::vector<std::string> lines;
  auto joined = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  };
  if (!report.optional_missing.empty()) lines.push_back("optional, not found: " + joined(report.optional_missing));
  for (const package_site& site : report.packages)
    if (!site.data || site.added > 0)
      lines.push_back("package " + site.prefix + "* (" + site.from + "): " + std::to_string(site.added) +
                      (site.added == 1 ? " module" : " modules") + " added");
  for (const wrapper_site& w : report.wrappers)
    if (w.calls > 0)
      lines.push_back("wrapper " + w.name + " (" + w.from + (w.optional ? "), optional: " : "): ") +
                      std::to_string(w.calls) + (w.calls == 1 ? " call" : " calls") + " read as requires");
  if (!report.disk_files.empty()) lines.push_back("read from disk, not packed: " + joined(report.disk_files));
  for (const native_origin& n : report.native_origins)
    lines.push_back("native module " + n.entry + ": " +
                    (n.shipped ? "shipped with qirpack, " : "found in the cpath, ") + n.file);
  if (!report.recorded.empty())
    lines.push_back("recorded: " + std::to_string(report.recorded.size()) +
                    (report.recorded.size() == 1 ? " entry" : " entries") + " added (" + joined(report.recorded) + ")");
  return lines;
}
