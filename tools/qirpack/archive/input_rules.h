// What a folder input leaves out: the folders of version control, editor files and
// qirpack's own temporary files by default, then what --exclude and --exclude-module
// name. Glob patterns are matched against archive paths (forward slashes, relative to
// the archive's root), so that a pattern means the same on Linux and on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when text holds a glob's special characters: '*', '?' or '['.
bool has_glob_characters(std::string_view text);

// Matches a path against a glob: '*' any run of characters but '/', '?' one character
// but '/', "[abc]", "[a-z]" and "[!a]" one character of a class (never '/'), and "**"
// as a whole component any number of components (none too). Every other character
// stands for itself, case and all.
bool glob_matches(std::string_view pattern, std::string_view path);

// An --exclude pattern against the archive path of a file or folder: a pattern without
// '/' matches the last component at any depth ("*.bak", "tests"), one with '/' the
// whole path from the root ("docs/*.md"; a leading '/' is allowed and ignored). A folder
// that matches leaves out everything below it.
bool exclude_matches(std::string_view pattern, std::string_view path);

// The module an archive path gives, as the host loads it: "a/b.lua", "a/b/init.lua" and
// "a/b.dll" give "a.b"; empty for a path that is no module's file.
std::string module_of_entry(std::string_view path);

// True when module is one that --exclude-module names: NAME exactly, or a package
// pattern "a.b.*" for every module under a.b (not a.b itself).
bool module_excluded(const std::vector<std::string>& excluded, std::string_view module);

// Why a folder input leaves an item out.
enum class left_out_reason {
  version_control,  // .git, .hg, .svn (a folder, or .git as a file of a work tree)
  editor_file,      // *~, .#*, *.swp
  own_temporary,    // a temporary file of a qirpack that writes beside it, or was killed
  exclude,          // --exclude
  exclude_module,   // --exclude-module
  output,           // the output file itself, reached through a link
};

// The default rule for an item named name (its last component) met inside a folder
// input: true with *why set when it is left out.
bool left_out_by_default(std::string_view name, bool is_folder, left_out_reason* why);

// The name of qirpack's temporary file for an output named base: ".BASE.qirpack-PID-N.tmp".
std::string temporary_name(std::string_view base, long pid, int attempt);
// True when name is such a temporary file, of any output; *pid is the writer's process.
bool is_temporary_name(std::string_view name, long* pid = nullptr);
