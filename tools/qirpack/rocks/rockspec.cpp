/*
 * Turns rockspec text into a rockspec: the text runs in the settings Lua environment, six
 * top-level globals are copied into a lua_value tree, and the Lua state is closed before anything
 * is interpreted. The Windows platform tables are then merged into the copy in windows_platforms
 * order, and read_rockspec checks package, version, supported_platforms, source.dir,
 * external_dependencies and build.type. For builtin and none builds, read_modules splits
 * build.modules into C and Lua modules, adds build.install.lua, sorts both by name and refuses a
 * name given twice. read_text and read_strings convert single fields and report where a bad one
 * sits.
 */
#include "tools/qirpack/rocks/rockspec.h"

#include <algorithm>

#include "tools/qirpack/rocks/lua_value.h"

extern "C" {
#include "lua.h"
}
#include "tools/qirpack/settings/lua_settings.h"

namespace {

// Accepts only letters, digits, '_', '.' and '-', with no leading or trailing dot and no "..":
// "socket.core" passes, while "../x", "a..b" and "a/b" are refused.
bool is_module_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

// A string, or a list of strings (numbers taken as their text), into *out. A field that
// is absent leaves *out empty. 0, or -1 with a message naming where.
int read_strings(const lua_value* value, const std::string& where, std::vector<std::string>* out, std::string* err) {
  // Cleared first, so an absent field or a failed read never leaves values from an earlier call.
  out->clear();
  if (!value || value->kind == lua_kind::nil) return 0;
  if (value->is_text()) {
    out->push_back(value->text);
    return 0;
  }
  if (value->is_list()) {
    for (const lua_value& item : value->values) {
      // One item that is not text fails the whole list, e.g. defines={{}}.
      if (!item.is_text()) {
        *err = where + " holds a value that is not a string";
        return -1;
      }
      out->push_back(item.text);
    }
    return 0;
  }
  *err = where + " is neither a string nor a list of strings";
  return -1;
}

// An absent or nil field gives an empty string rather than an error, so each caller decides
// whether empty is allowed. With where empty the message names the key alone ("package is not a
// string"); with "build" it reads "build.type is not a string".
int read_text(const lua_value& table, const char* key, const std::string& where, std::string* out, std::string* err) {
  const lua_value* value = table.field(key);
  if (!value || value->kind == lua_kind::nil) {
    out->clear();
    return 0;
  }
  if (!value->is_text()) {
    *err = (where.empty() ? std::string() : where + ".") + key + " is not a string";
    return -1;
  }
  *out = value->text;
  return 0;
}

// Needs more than the four characters of the suffix, so ".lua" on its own is no Lua file.
bool is_lua_file(std::string_view file) { return file.size() > 4 && file.substr(file.size() - 4) == ".lua"; }

// The name a listed Lua file gives its module: "a/b.lua" is "a.b", "a/init.lua" is "a".
std::string module_of_file(std::string file) {
  if (is_lua_file(file)) file.resize(file.size() - 4);
  // Runs after the ".lua" suffix is cut, so "a/init.lua" becomes "a/init" and then "a"; a bare
  // "init.lua" has no '/' before init and stays "init".
  if (file.ends_with("/init")) file.resize(file.size() - 5);
  std::replace(file.begin(), file.end(), '/', '.');
  return file;
}

// The list form {'a.c','b.c'} gives sources only. The table form reads these five keys and ignores
// any other, so the "incdir" of the luasocket test leaves incdirs empty.
int read_c_module(const std::string& name, const lua_value& spec, rock_c_module* out, std::string* err) {
  std::string where = "build.modules[\"" + name + "\"]";
  out->name = name;
  if (spec.is_list()) return read_strings(&spec, where, &out->sources, err);
  if (read_strings(spec.field("sources"), where + ".sources", &out->sources, err) != 0 ||
      read_strings(spec.field("defines"), where + ".defines", &out->defines, err) != 0 ||
      read_strings(spec.field("incdirs"), where + ".incdirs", &out->incdirs, err) != 0 ||
      read_strings(spec.field("libdirs"), where + ".libdirs", &out->libdirs, err) != 0 ||
      read_strings(spec.field("libraries"), where + ".libraries", &out->libraries, err) != 0)
    return -1;
  return 0;
}

int read_modules(const lua_value& build, rockspec* out, std::string* err) {
  const lua_value* modules = build.field("modules");
  // An absent modules field is allowed; the install.lua modules may still follow.
  if (modules && modules->kind != lua_kind::nil) {
    if (modules->kind != lua_kind::table) {
      *err = "build.modules is not a table";
      return -1;
    }
    for (size_t i = 0; i < modules->keys.size(); i++) {
      const lua_key& key = modules->keys[i];
      const lua_value& spec = modules->values[i];
      // A positional entry (a list item in build.modules) has no module name and is refused, as is
      // a named key that fails is_module_name.
      if (key.index || !is_module_name(key.name)) {
        *err = "build.modules holds a key that is no module name" + (key.index ? "" : ": '" + key.name + "'");
        return -1;
      }
      // A string ending in ".lua" is a Lua module; any other string is a C module with that one
      // source, as in lfs='src/lfs.c'.
      if (spec.is_text() && is_lua_file(spec.text)) {
        out->lua_modules.push_back(rock_lua_module{key.name, spec.text});
        continue;
      }
      rock_c_module c;
      if (spec.is_text()) {
        c.name = key.name;
        c.sources.push_back(spec.text);
      } else if (spec.kind == lua_kind::table) {
        if (read_c_module(key.name, spec, &c, err) != 0) return -1;
      } else {
        *err = "build.modules[\"" + key.name + "\"] is neither a file name nor a table";
        return -1;
      }
      // A table with defines but no sources is refused here, after read_c_module has succeeded.
      if (c.sources.empty()) {
        *err = "build.modules[\"" + key.name + "\"] lists no sources";
        return -1;
      }
      out->c_modules.push_back(std::move(c));
    }
  }
  const lua_value* install = build.field("install");
  // Only the lua part of build.install is read; other parts, such as bin, are ignored, and an
  // install that is no table is skipped.
  const lua_value* lua = install && install->kind == lua_kind::table ? install->field("lua") : nullptr;
  if (lua && lua->kind == lua_kind::table) {
    for (size_t i = 0; i < lua->keys.size(); i++) {
      const lua_value& file = lua->values[i];
      if (!file.is_text()) {
        *err = "build.install.lua holds a value that is not a file name";
        return -1;
      }
      // A positional entry is named from its path by module_of_file ('term/init.lua' gives
      // "term"); a keyed entry takes its key.
      std::string name = lua->keys[i].index ? module_of_file(file.text) : lua->keys[i].name;
      if (!is_module_name(name)) {
        *err = "build.install.lua names no module: '" + name + "'";
        return -1;
      }
      out->lua_modules.push_back(rock_lua_module{name, file.text});
    }
  }
  auto by_name = [](const auto& a, const auto& b) { return a.name < b.name; };
  std::sort(out->c_modules.begin(), out->c_modules.end(), by_name);
  std::sort(out->lua_modules.begin(), out->lua_modules.end(), by_name);
  std::vector<std::string> names;
  for (const rock_c_module& m : out->c_modules) names.push_back(m.name);
  for (const rock_lua_module& m : out->lua_modules) names.push_back(m.name);
  std::sort(names.begin(), names.end());
  // After the combined names are sorted, any name given twice sits next to its copy, and
  // adjacent_find returns the first such pair.
  auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice != names.end()) {
    *err = "module " + *twice + " is built twice (in build.modules and build.install.lua)";
    return -1;
  }
  return 0;
}

// A supported_platforms list that leaves Windows out: positive names of which none is a
// Windows one, or a "!windows" style exclusion of one.
int check_platforms(const lua_value& spec, std::string* err) {
  std::vector<std::string> listed;
  if (read_strings(spec.field("supported_platforms"), "supported_platforms", &listed, err) != 0) return -1;
  const std::vector<std::string>& ours = windows_platforms();
  bool positive = false, ours_listed = false;
  for (const std::string& p : listed) {
    bool excluded = p.starts_with("!");
    std::string name = excluded ? p.substr(1) : p;
    bool is_ours = std::find(ours.begin(), ours.end(), name) != ours.end();
    // One exclusion of a Windows name refuses at once, whatever else is listed.
    if (excluded && is_ours) {
      *err = "its supported_platforms exclude " + name;
      return -1;
    }
    if (!excluded) positive = true;
    if (!excluded && is_ours) ours_listed = true;
  }
  // {'unix','macosx'} is positive with no Windows name and is refused; {'!unix'} is not positive
  // and passes; an empty or absent list passes too.
  if (positive && !ours_listed) {
    std::string text;
    for (const std::string& p : listed) text += (text.empty() ? "" : ", ") + p;
    *err = "its supported_platforms (" + text + ") leave Windows out";
    return -1;
  }
  return 0;
}

}  // namespace

// Cuts at the last '-': "3.1.0-1" gives "3.1.0" and "scm-3" gives "scm"; a version with no '-' is
// returned whole.
std::string rock_upstream_version(std::string_view version) {
  size_t dash = version.rfind('-');
  return std::string(dash == std::string_view::npos ? version : version.substr(0, dash));
}

int read_rockspec(std::string_view text, const std::string& chunk_name, rockspec* out, std::string* err) {
  *out = rockspec();
  std::string why;
  // A null state means the chunk failed to load or run; why then holds Lua's message, which is
  // passed on as it is.
  lua_state_ptr L = run_lua_settings(text, chunk_name, &why);
  if (!L) {
    *err = why;
    return -1;
  }
  // Only the fields a build reads: the environment also holds _G and the libraries.
  lua_value spec;
  spec.kind = lua_kind::table;
  for (const char* name : {"build", "external_dependencies", "package", "source", "supported_platforms", "version"}) {
    // Each name is read from the table at stack index 1 and popped after copying, so the stack
    // depth is the same at every turn.
    lua_getfield(L.get(), 1, name);
    lua_value value;
    // The copy fails on values such as a table that holds itself ("inside itself" in the tests),
    // and the message names the global that could not be read.
    if (copy_lua_value(L.get(), -1, &value, &why) != 0) {
      *err = std::string("its ") + name + " cannot be read: it " + why;
      return -1;
    }
    lua_pop(L.get(), 1);
    spec.keys.push_back(lua_key{false, 0, name});
    spec.values.push_back(std::move(value));
  }
  // The state is closed before the copy is merged or checked, so nothing defined by the rockspec
  // runs after this point.
  L.reset();
  // Merges the platform tables of the copy in windows_platforms order, so a later table's keys
  // replace an earlier one's, e.g. mingw32's defines over win32's.
  apply_platforms(&spec, windows_platforms());
  if (read_text(spec, "package", "", &out->package, err) != 0 ||
      read_text(spec, "version", "", &out->version, err) != 0)
    return -1;
  if (out->package.empty() || out->version.empty()) {
    *err = "it gives no package and version";
    return -1;
  }
  if (check_platforms(spec, err) != 0) return -1;
  const lua_value* source = spec.field("source");
  if (source && source->kind == lua_kind::table && read_text(*source, "dir", "source", &out->source_dir, err) != 0)
    return -1;
  const lua_value* external = spec.field("external_dependencies");
  // Takes the named keys after the merge, so a name from a Windows platform table (ICONV in the
  // tests) is included.
  if (external && external->kind == lua_kind::table)
    for (const lua_key& key : external->keys)
      if (!key.index) out->external_dependencies.push_back(key.name);
  const lua_value* build = spec.field("build");
  if (!build || build->kind != lua_kind::table) {
    *err = "it has no build table";
    return -1;
  }
  if (read_text(*build, "type", "build", &out->build_type, err) != 0) return -1;
  // An absent type or the old name "module" becomes "builtin", so a build={modules=...} with no
  // type is built.
  if (out->build_type.empty() || out->build_type == "module") out->build_type = "builtin";
  // Another type, such as "command", succeeds with no modules read; "none" still reads
  // build.modules and build.install.lua.
  if (out->build_type != "builtin" && out->build_type != "none") return 0;
  return read_modules(*build, out, err);
}
