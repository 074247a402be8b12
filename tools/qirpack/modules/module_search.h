// Finding the modules an application requires, the way the stand-alone Lua interpreter
// finds them, and adding them to the files to pack under the names the host looks up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qirpack/archive/inputs.h"

// A module a recording run loaded: its name, and the file the run's searcher took it
// from (for a Lua file the run may have found beyond the search path).
struct recorded_module {
  std::string name;
  std::string file;
  bool native = false;  // loaded by a C searcher
};

struct module_search_options {
  bool path_given = false;  // --path: replaces LUA_PATH_5_4 / LUA_PATH
  std::string path;
  bool cpath_given = false;  // --cpath: replaces LUA_CPATH_5_4 / LUA_CPATH
  std::string cpath;
  std::vector<std::string> modules;   // --module: NAME, or 'a.b.*' for a package; must be found
  std::vector<std::string> excluded;  // --exclude-module: never looked for
  // The shipped modules' folder, a root of both searches after the path and the cpath;
  // empty: none.
  std::string shipped_dir;
  std::vector<recorded_module> recorded;  // what recording runs loaded
  // The folder inputs: a file the program runs from disk (loadfile, dofile) is read for
  // what it requires when it stands there, or in the folder of main.lua.
  std::vector<std::string> disk_roots;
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

// The files that name's templates give, in order, that are readable files: name's dots
// become '/', then each ';'-separated template has every '?' replaced by it. Each with
// the template that gave it.
struct template_match {
  std::string file;
  std::string used;
};
std::vector<template_match> template_matches(std::string_view name, std::string_view templates);

// Lua's package.searchpath: the first of template_matches. True with *file and *used
// (the template) set, false when there is none.
bool search_templates(std::string_view name, std::string_view templates, std::string* file, std::string* used);

// The search's templates: the Lua path and the cpath as the options and the environment
// give them, each followed by the shipped modules' folder.
struct search_paths {
  std::string path;
  std::string cpath;
  std::string own_path;       // path without the shipped folder: what lua5.4 searches here
  std::string own_cpath;      // and cpath
  std::string shipped_path;   // the shipped folder's templates, the tail of path
  std::string shipped_cpath;  // and of cpath
};
search_paths effective_search_paths(const module_search_options& options, env_lookup env);

struct module_place {
  std::string dir;  // the template's text before the directory that holds '?'
  size_t count = 0;
};

// A computed require with a literal prefix, or a --module 'a.b.*', or a format pattern
// kept as data: the package it packs.
struct package_site {
  std::string prefix;  // "a.b."
  std::string from;    // "file:line", or "--module" for a given one
  size_t added = 0;    // the modules it added that nothing before it had
  bool data = false;   // a format pattern kept as data, not a require
};

// A native module the search added, and where it came from.
struct native_origin {
  std::string entry;  // "lfs.dll"
  std::string file;   // the file packed
  bool shipped = false;
};

// A function of the program's own through which names reach require, and how many of
// its calls were read as requires.
struct wrapper_site {
  std::string name;  // as defined: "try", "Util.attempt_require"
  std::string from;  // "file:line" of its definition
  bool optional = false;
  size_t calls = 0;
};

struct module_report {
  size_t found = 0;                           // modules added by the search
  std::vector<module_place> places;           // where they came from, in the order first met
  std::vector<std::string> notes;             // one line per name not packed, and why
  std::vector<std::string> native;            // entries of the native modules added, as added
  std::vector<native_origin> native_origins;  // the same, with their files
  std::string cpath;                          // the cpath templates searched
  std::vector<std::string> optional_missing;  // optional names found nowhere, sorted
  std::vector<package_site> packages;
  std::vector<std::string> recorded;  // entries added because a recording run loaded them
  std::vector<wrapper_site> wrappers;
  // Files the program runs from disk that were read for what they require, not packed:
  // "cmd/list.lua (main.lua:12)".
  std::vector<std::string> disk_files;
};

// Scans every ".lua" entry (and each module it adds) for what it loads (see
// lua_requires.h), and adds each module that no entry provides: a Lua file from the
// path templates, as "a/b.lua" or "a/b/init.lua", or a Windows x64 DLL from the cpath
// templates, as "a/b.dll" (or the all-in-one "a.dll"). A package (a computed name with
// a literal prefix, a --module 'a.b.*', a format pattern kept as data) adds every
// module the templates hold under it; a string constant that names a module under a
// package the program loads adds that module. The standard libraries are not looked
// for. The calls of a wrapper (lua_requires.h) are requires of what they pass, also
// when the wrapper is a field of another packed module; a Lua file that the program runs
// from disk with a literal path is read for what it requires when it stands in the
// folder of main.lua or under a folder input, but not packed. Then the modules the
// recording runs loaded are added, with the comment "recorded". A required name not
// found, or found only as a library for another system, is a note, unless the optional
// require it stands in for was found; an optional one not found is listed in
// report->optional_missing. An optional module (behind pcall, or packed only in case it
// is loaded) that only the shipped folder has is left out with a note: lua5.4 runs
// without it here, and so does the packed program, unless --module names it. A
// --module that is not found is an error. 0, or -1 with a message.
int add_required_modules(const module_search_options& options, env_lookup env, std::vector<input_entry>* entries,
                         module_report* report, std::string* err);

// The summary's words for report: "3 modules found (2 in /usr/share/lua/5.4, 1 in .)".
std::string describe_found_modules(const module_report& report);

// The summary's further lines for report, one fact each: the optional modules found
// nowhere, each package site with the modules it added, each wrapper followed, the
// files read from disk, where each native module came from, and the modules recording
// added.
std::vector<std::string> describe_search_details(const module_report& report);
