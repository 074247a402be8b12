// Finding the modules an application requires, the way the stand-alone Lua interpreter
// finds them, and adding them to the files to pack under the names the host looks up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qirpack/archive/inputs.h"

struct module_search_options {
  bool path_given = false;  // --path: replaces LUA_PATH_5_4 / LUA_PATH
  std::string path;
  bool cpath_given = false;  // --cpath: replaces LUA_CPATH_5_4 / LUA_CPATH
  std::string cpath;
  std::vector<std::string> modules;   // --module: must be found
  std::vector<std::string> excluded;  // --exclude-module: never looked for
};

// Reads an environment variable; nullptr when it is not set.
using env_lookup = const char* (*)(const char*);

// The built-in templates of the interpreter on this host: Debian's layout on Linux.
const char* default_lua_path();
const char* default_lua_cpath();

// The templates the interpreter would use: given (when given_set), else the variable
// VAR_5_4, else VAR, else dft. The first ";;" in the text taken stands for dft.
std::string effective_templates(bool given_set, const std::string& given, const char* var, env_lookup env,
                                const char* dft);

// The non-empty templates of a ';'-separated list, in order (views into templates).
std::vector<std::string_view> template_list(std::string_view templates);

// Lua's package.searchpath: name's dots become '/', then each ';'-separated template
// has every '?' replaced by it; the first that names a readable file wins. True with
// *file and *used (the template) set, false when none does.
bool search_templates(std::string_view name, std::string_view templates, std::string* file, std::string* used);

struct module_place {
  std::string dir;  // the template's text before the directory that holds '?'
  size_t count = 0;
};

struct module_report {
  size_t found = 0;                  // modules added by the search
  std::vector<module_place> places;  // where they came from, in the order first met
  std::vector<std::string> notes;    // one line per name not packed, and why
  std::vector<std::string> native;   // entries of the native modules added, as added
  std::string cpath;                 // the cpath templates searched
};

// Scans every ".lua" entry (and each module it adds) for required names, and adds each
// one that no entry provides: a Lua file from the path templates, as "a/b.lua" or
// "a/b/init.lua", or a Windows x64 DLL from the cpath templates, as "a/b.dll" (or the
// all-in-one "a.dll"). The standard libraries are not looked for. A name not found,
// or found only as a library for another system, is a note; a --module that is not
// found is an error. 0, or -1 with a message.
int add_required_modules(const module_search_options& options, env_lookup env, std::vector<input_entry>* entries,
                         module_report* report, std::string* err);

// The summary's words for report: "3 modules found (2 in /usr/share/lua/5.4, 1 in .)".
std::string describe_found_modules(const module_report& report);
