/*
 * Finds the DLLs that packed native modules import, and packs those found beside the importing
 * module or in the cpath's folders as "lib/NAME" entries. It then declares every packed or given
 * dependency in the dependencies entry, merging with a given one. add_native_dependencies seeds a
 * first-in, first-out queue with the module entries; scan_imports reads each queued DLL's import
 * directory, and resolve_import settles each imported name. Every name resolved to a packed DLL is
 * queued in turn, so dependencies of dependencies are followed. All of this shares one dep_state,
 * and declare_dependencies runs once the queue is empty.
 */
#include "tools/qirpack/modules/native_deps.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include "host/native_names.h"
#include "pe/pe_imports.h"
#include "tools/qirpack/archive/native_entries.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/modules/module_search.h"

namespace fs = std::filesystem;

namespace {

// DLLs of the Windows folder that C libraries commonly import. A name missing here is
// only looked for and, when not found, noted: the note is the cost of a short list.
const char* const system_dlls[] = {
    "advapi32.dll", "bcrypt.dll",   "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",  "d2d1.dll",
    "d3d11.dll",    "d3d9.dll",     "dbghelp.dll",  "dnsapi.dll",   "dwmapi.dll",   "dwrite.dll",   "dxgi.dll",
    "gdi32.dll",    "gdiplus.dll",  "glu32.dll",    "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll",
    "mpr.dll",      "msimg32.dll",  "msvcrt.dll",   "mswsock.dll",  "ncrypt.dll",   "netapi32.dll", "normaliz.dll",
    "ntdll.dll",    "ole32.dll",    "oleacc.dll",   "oleaut32.dll", "opengl32.dll", "powrprof.dll", "psapi.dll",
    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",  "ucrtbase.dll",
    "user32.dll",   "userenv.dll",  "usp10.dll",    "uxtheme.dll",  "version.dll",  "winhttp.dll",  "wininet.dll",
    "winmm.dll",    "wintrust.dll", "wldap32.dll",  "ws2_32.dll",   "wsock32.dll",  "wtsapi32.dll",
};

// The host's own DLLs, loaded before any module.
const char* const host_dlls[] = {"lua54.dll", "qirzip.dll", "zlib1.dll"};

// Returns the text after the last '/', or the whole entry when there is none: "lib/a.dll" gives
// "a.dll".
std::string file_name_of(std::string_view entry) {
  size_t slash = entry.rfind('/');
  return std::string(slash == std::string_view::npos ? entry : entry.substr(slash + 1));
}

// A plain file name: anything else could point the search outside its folders.
bool is_plain_name(std::string_view name) {
  // Rejects separators, ':' and control characters, so a name like "..\x.dll" or "C:x.dll" is
  // never joined onto a folder.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The file called name in folder, in any letter case as Windows would match it: the
// exact name first, else the first match in byte order. Empty when there is none.
fs::path find_in_folder(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  // The exact spelling is tried first, so the folder is listed only when that name is missing.
  fs::path exact = folder / path_from_utf8(name);
  if (fs::is_regular_file(exact, ec)) return exact;
  std::string want = fold_name_case(name);
  std::vector<fs::path> matches;
  // Any error opening or advancing the listing ends the loop, so an unreadable folder simply
  // yields no match.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (fold_name_case(path_utf8(it->path().filename())) == want && fs::is_regular_file(it->path(), ec))
      matches.push_back(it->path());
  if (matches.empty()) return fs::path();
  // Several files can fold to the same name on a case-sensitive file system; sorting makes the
  // choice repeatable.
  std::sort(matches.begin(), matches.end());
  return matches.front();
}

struct to_scan {
  std::string entry;  // archive name, for messages
  fs::path source;
};

// by_file maps folded file names to entries at the root or directly under lib/, and is extended as
// dependencies are added. seen stops a name from being handled twice, which also ends import
// cycles such as a.dll importing b.dll importing a.dll.
struct dep_state {
  std::vector<input_entry>* entries;
  std::vector<std::string>* notes;
  const std::vector<std::string>* folders;
  std::map<std::string, std::string> by_file;  // folded file name -> entry at root or lib/
  std::set<std::string> seen;                  // folded DLL names already handled
  std::set<std::string> declared;              // entries for qir-deps.txt
  std::deque<to_scan> queue;
};

// One imported name of importer: declared when packed or given, noted when not found.
int resolve_import(dep_state* st, const to_scan& importer, std::string_view imported, std::string* err) {
  std::string name(imported);
  if (is_provided_dll(name) || !is_dll_name(name)) return 0;
  std::string folded = fold_name_case(name);
  if (!st->seen.insert(folded).second) return 0;
  auto given = st->by_file.find(folded);
  if (given != st->by_file.end()) {
    st->declared.insert(given->second);
    // Made entries hold data rather than a file on disk, so only entries read from a source are
    // queued for scanning.
    for (const input_entry& e : *st->entries)
      if (e.name == given->second && !e.made) st->queue.push_back(to_scan{e.name, e.source});
    return 0;
  }
  std::string lead = "native module " + importer.entry + " imports " + name + ", ";
  if (!is_plain_name(name)) {
    st->notes->push_back(lead + "which is not a plain file name; not looked for");
    return 0;
  }
  // The importer's own folder is searched first, then each cpath folder in order.
  std::vector<fs::path> places = {importer.source.parent_path()};
  for (const std::string& f : *st->folders) places.push_back(path_from_utf8(f));
  fs::path found;
  for (const fs::path& place : places) {
    // A source with no folder part has an empty parent, which is searched as ".".
    found = find_in_folder(place.empty() ? fs::path(".") : place, name);
    if (!found.empty()) break;
  }
  if (found.empty()) {
    st->notes->push_back(lead + "found neither beside it nor in the cpath's folders; not "
                                "packed (the system may provide it)");
    return 0;
  }
  std::vector<uint8_t> bytes;
  if (read_whole_file(found, &bytes, err) != 0) return -1;
  std::string why;
  std::string entry = "lib/" + path_utf8(found.filename());
  // The file must be a valid DLL image and a valid entry name; otherwise it is only noted, with
  // the reason in why.
  if (check_dll_image(bytes, &why) != 0 || check_entry_name(entry, &why) != 0) {
    st->notes->push_back(lead + "found as " + path_utf8(found) + ", which is " + why + "; not packed");
    return 0;
  }
  input_entry dependency{entry, found};
  dependency.comment = "dependency";
  st->entries->push_back(dependency);
  // Keeps the name map in step with the new lib/ entry.
  st->by_file[folded] = entry;
  st->declared.insert(entry);
  st->queue.push_back(to_scan{entry, found});
  return 0;
}

// Returns -1 only when the DLL cannot be read. A malformed header or import table produces one
// note, and none of its names are resolved, not even those read before the bad step.
int scan_imports(dep_state* st, const to_scan& dll, std::string* err) {
  std::vector<uint8_t> bytes;
  if (read_whole_file(dll.source, &bytes, err) != 0) return -1;
  pe_headers h;
  pe_import_cursor cursor;
  pe_import_table table = pe_import_table::malformed;
  // If the headers fail to parse, table stays malformed and the note below is written.
  if (pe_parse_headers(bytes, &h) == pe_status::ok) table = pe_imports_begin(bytes, h, &cursor);
  std::vector<std::string> names;
  std::string_view name;
  // Starts as end, so a DLL without an import table resolves nothing and is not reported as
  // malformed.
  pe_import_step step = pe_import_step::end;
  if (table == pe_import_table::present)
    while ((step = pe_imports_next(bytes, h, &cursor, &name)) == pe_import_step::name) names.emplace_back(name);
  if (table == pe_import_table::malformed || step == pe_import_step::malformed) {
    st->notes->push_back("native module " + dll.entry + " (" + path_utf8(dll.source) +
                         "): its import directory is malformed; the DLLs it imports are not "
                         "looked for");
    return 0;
  }
  for (const std::string& n : names)
    if (resolve_import(st, dll, n, err) != 0) return -1;
  return 0;
}

// Declares the dependencies in qir-deps.txt: a given one merged with them (its entries
// and the new ones, without repeats in any letter case, sorted), or a new one. A given
// one that already declares them all is stored as it is. 0, or -1 with a message.
int declare_dependencies(const std::set<std::string>& declared, std::vector<input_entry>* entries, std::string* err) {
  if (declared.empty()) return 0;
  input_entry* given_deps = nullptr;
  // If several entries carry the dependencies name, the last one is used.
  for (input_entry& e : *entries)
    if (e.name == native_deps_entry) given_deps = &e;
  std::set<std::string> lines;
  if (given_deps) {
    std::vector<uint8_t> bytes;
    if (read_entry(*given_deps, &bytes, err) != 0) return -1;
    std::vector<native_dependency> deps;
    std::string why;
    if (parse_native_deps(std::string(bytes.begin(), bytes.end()), &deps, &why) != 0) {
      *err = path_utf8(given_deps->source) + ": " + why;
      return -1;
    }
    for (const native_dependency& d : deps) lines.insert(d.entry);
  }
  std::set<std::string> folded_lines;
  for (const std::string& l : lines) folded_lines.insert(fold_name_case(l));
  bool added = false;
  // Example: the given file declares "lib/A.dll" and "lib/a.dll" is declared here; they fold the
  // same, so nothing is added, and the given entry is kept byte for byte.
  for (const std::string& d : declared)
    if (folded_lines.insert(fold_name_case(d)).second) {
      lines.insert(d);
      added = true;
    }
  if (!added) return 0;
  std::string text = "# DLLs the native modules import\n";
  for (const std::string& l : lines) text += l + "\n";
  if (!given_deps) {
    // given_deps is taken only after push_back, so it points at the element now in the vector.
    entries->push_back(input_entry{native_deps_entry, fs::path("qir-deps.txt (made by qirpack)")});
    given_deps = &entries->back();
  }
  // Setting made with data makes the entry carry this text in place of reading its source.
  given_deps->made = true;
  given_deps->data.assign(text.begin(), text.end());
  return 0;
}

}  // namespace

// The folded name is compared with the API-set prefixes, then with the system list, then with the
// host's own DLLs.
bool is_provided_dll(std::string_view name) {
  std::string folded = fold_name_case(name);
  if (folded.starts_with("api-ms-win-") || folded.starts_with("ext-ms-")) return true;
  for (const char* s : system_dlls)
    if (folded == s) return true;
  for (const char* s : host_dlls)
    if (folded == s) return true;
  return false;
}

// Returns each template's folder once, in first-seen order: "/usr/lib/lua/?.so" gives
// "/usr/lib/lua", and "?.dll" gives ".". For "/?.so" the text before the last separator is empty,
// so the root's single character "/" is kept.
std::vector<std::string> template_folders(std::string_view templates) {
  std::vector<std::string> out;
  for (std::string_view one : template_list(templates)) {
    std::string_view head = one.substr(0, one.find('?'));
    size_t sep = head.find_last_of("/\\");
    std::string folder = sep == std::string_view::npos ? std::string(".") : std::string(head.substr(0, sep));
    if (folder.empty()) folder.assign(1, head[0]);  // a template in the root folder
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

// Returns -1 as soon as a file cannot be read; notes collect everything else.
int add_native_dependencies(const std::vector<std::string>& modules, const std::vector<std::string>& folders,
                            std::vector<input_entry>* entries, std::vector<std::string>* notes, std::string* err) {
  dep_state st{entries, notes, &folders, {}, {}, {}, {}};
  for (const input_entry& e : *entries) {
    if (!is_dll_name(e.name)) continue;
    size_t slash = e.name.find('/');
    // Only a DLL at the root or directly in lib/ counts as given: "lib/x.dll" qualifies (its only
    // '/' is at index 3), while "lib/a/x.dll" and "a/x.dll" do not. emplace keeps the first entry
    // for each folded name.
    if (slash == std::string::npos || (e.name.rfind('/') == 3 && e.name.starts_with("lib/")))
      st.by_file.emplace(fold_name_case(file_name_of(e.name)), e.name);
  }
  // A name in modules that matches no entry queues nothing.
  for (const std::string& m : modules)
    for (const input_entry& e : *entries)
      if (e.name == m) st.queue.push_back(to_scan{e.name, e.source});
  // The queue empties because each imported name is added at most once, guarded by seen.
  while (!st.queue.empty()) {
    to_scan next = st.queue.front();
    st.queue.pop_front();
    if (scan_imports(&st, next, err) != 0) return -1;
  }
  return declare_dependencies(st.declared, entries, err);
}
