// Where a native Lua module lives in an application archive, the name of the function
// that opens it, and the archive's list of dependency DLLs. Portable: no platform calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The archive entry of module name's own library: the dots turned into folders and
// ".dll" added ("a.b" gives "a/b.dll", "a.b-v2" gives "a/b-v2.dll").
std::string native_module_entry(std::string_view name);

// The library of an all-in-one module: the part of name before its first dot, with
// ".dll" ("a.b.c" gives "a.dll"); empty when name has no dot.
std::string native_root_entry(std::string_view name);

// The open functions to look for, in order: "luaopen_" and name with its dots turned
// into underscores. When name holds a hyphen, the part before the first hyphen is tried
// first ("a.b-v2" gives luaopen_a_b), then the part after it (luaopen_v2).
std::vector<std::string> native_open_functions(std::string_view name);

// True when name ends in ".dll", in any letter case.
bool is_dll_name(std::string_view name);

// The archive entry that declares dependency DLLs: libraries that are not modules but
// that modules import, written beside the modules before the first one is loaded.
inline constexpr const char native_deps_entry[] = "qir-deps.txt";

struct native_dependency {
  std::string entry;  // "x.dll" or "lib/x.dll", as declared
  std::string file;   // the name it is written under beside the modules: "x.dll"
};

// Reads the declaration: one archive entry per line, blanks around it ignored, empty
// lines and lines beginning with '#' skipped. Each must be a ".dll" at the archive's
// root or directly in "lib/", and no two may be written under the same file name
// (without regard to ASCII letter case). 0, or -1 with a message naming the line.
int parse_native_deps(std::string_view text, std::vector<native_dependency>* out, std::string* err);

// True when entry is one of the declared dependencies.
bool is_native_dependency(const std::vector<native_dependency>& deps, std::string_view entry);
