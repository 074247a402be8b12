// The files to pack and their names in the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/qirpack/archive/input_rules.h"

struct input_entry {
  std::string name;              // archive name: relative, forward slashes, UTF-8
  std::filesystem::path source;  // the file whose bytes are stored (for messages when made)
  bool made = false;             // qirpack wrote the entry itself: its bytes are in data
  std::vector<uint8_t> data{};
  // The entry's zip comment: where qirpack found it, in comma-separated words the host
  // ignores and --list shows ("shipped", "recorded,cpath", "dependency"); empty for the
  // entries given and the Lua modules found in the path.
  std::string comment{};
  // Why the entry is packed, for --report and -v: "folder" and "file" for the inputs,
  // "require", "optional", "module", "package", "string", "recorded" for the module
  // search; empty where the comment says it ("dependency") or qirpack made the entry.
  std::string origin{};
  std::string by{};   // what asked for it: the input argument, "main.lua:3", "--module"
  int64_t size = -1;  // the file's size as collected; -1: not looked at
};

// name with its ASCII capitals in lower case: two names that give the same are one
// file on Windows.
std::string fold_name_case(std::string_view name);

// The bytes to store for entry: the file's, or the ones qirpack made. 0, or -1 with a
// message.
int read_entry(const input_entry& entry, std::vector<uint8_t>* bytes, std::string* err);

// 0 when name is safe to extract anywhere: relative, forward slashes only, no empty,
// "." or ".." component, no drive or stream colon, no control character, no component
// ending in a dot or a blank (Windows would drop those). Otherwise -1 with a message.
int check_entry_name(const std::string& name, std::string* err);

// A command-line input: a file or directory, and where it goes in the archive.
struct input_argument {
  std::string source;
  std::string place;            // archive path given as SOURCE=PLACE; empty: the root
  bool place_is_folder = true;  // a file goes in under place/ (else it is named place)
};

// Reads "SOURCE=ARCHIVE/PATH": when arg names no existing path and holds '=', the text
// before the last '=' is the source and the rest its archive path. For a directory the
// path is the folder its files go under; for a file the entry's name, or the folder it
// goes into when the path ends in '/'. 0, or -1 with a message for an unsafe path.
int split_input_argument(const std::string& arg, input_argument* out, std::string* err);

// What the inputs leave out, besides the default rules of folder inputs.
struct input_rules {
  std::vector<std::string> excludes;          // --exclude patterns, against archive paths
  std::vector<std::string> excluded_modules;  // --exclude-module names and 'a.b.*' packages
  std::filesystem::path output;               // never packed, also when a link leads to it
};

// An item a folder input (or a glob) left out: its archive path, and why.
struct left_out_item {
  std::string path;
  left_out_reason why;
  bool folder = false;
};

// True when inner is outer or lies below it, component by component.
bool path_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The argument without trailing separators, so that a link named "dir/" is seen as the
// link itself; a root stays as it is.
std::filesystem::path strip_trailing_separators(std::string arg);

// The name a file argument gets when no SOURCE=PLACE is given: a relative path that stays
// inside the current folder keeps that path ("data/words.txt", "./lib/x.lua" gives
// "lib/x.lua"), any other its base name ("../conf/app.ini" gives "app.ini"); a main.lua
// goes in at the root, as the host runs it.
std::string file_argument_name(const std::filesystem::path& source);

// Expands an argument that names no existing path and holds a glob (in its SOURCE part
// before a '='): every file and folder it matches, sorted, each with the "=PLACE" of the
// argument. A '*' or '?' does not match a leading '.' of a name, as in a shell. 0, or -1
// with a message when nothing matches.
int expand_input_glob(const std::string& arg, std::vector<std::string>* out, std::string* err);

// Turns command-line arguments into entries sorted by name. A directory contributes
// its regular files recursively, named relative to it, less what the rules leave out
// (see left_out_by_default, --exclude, --exclude-module); a file contributes itself
// under file_argument_name; either goes under its SOURCE=PLACE path when given; a glob
// contributes what it matches, under the same rules as a folder's items. A symbolic link
// to a file is packed as that file under the link's own name; a link to a directory is
// walked as a directory, unless it leads into a directory already being packed, which
// is an error naming the link. Devices, pipes and sockets, unsafe names and duplicate
// names (compared without regard to ASCII letter case, as Windows would) are refused.
// 0, or -1 with a message. *left_out (may be nullptr) receives what was left out.
int collect_inputs(const std::vector<std::string>& args, const input_rules& rules, std::vector<input_entry>* entries,
                   std::vector<left_out_item>* left_out, std::string* err);
// The same with no --exclude, --exclude-module or output.
int collect_inputs(const std::vector<std::string>& args, std::vector<input_entry>* entries, std::string* err);

// Checks a list of entries that grew after collect_inputs: not empty, no two names that
// Windows would extract to one file; then sorts it by name. 0, or -1 with a message.
int finish_entries(std::vector<input_entry>* entries, std::string* err);
