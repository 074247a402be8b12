// File operations qirpack needs on both hosts: whole-file reads, the kind of a path
// without following links, and an output file that appears under its final name only
// when complete.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

enum path_kind {
  path_missing = 0,
  path_regular = 1,
  path_directory = 2,
  path_link = 3,   // symbolic link, junction or other reparse point: never followed
  path_other = 4,  // device, pipe, socket
};

// What path names, looking at the path itself and not at a link's target.
path_kind kind_of_path(const std::filesystem::path& path);

// The path with every link resolved, as the file system names the object (for a
// directory link on Windows, the final path of the directory it leads to). 0, or -1.
int resolved_path(const std::filesystem::path& path, std::filesystem::path* out);

// Opens a file for binary reading; nullptr on failure (errno set).
std::FILE* open_for_reading(const std::filesystem::path& path);

// The same as a descriptor of the runtime, for the host's archive reader
// (host/archive/file_io.h, whose file_close closes it); -1 on failure (errno set).
int open_descriptor_for_reading(const std::filesystem::path& path);

// Reads the whole file into *bytes. 0, or -1 with a message in *err.
int read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>* bytes, std::string* err);

// Writes bytes as the whole content of path, replacing what was there. 0, or -1 with
// a message.
int write_whole_file(const std::filesystem::path& path, std::string_view bytes, std::string* err);

// Creates a new folder named prefix, the process id and a number under the system's
// temporary directory. 0 with *out set, or -1 with a message.
int create_scratch_directory(const std::string& prefix, std::filesystem::path* out, std::string* err);

// An output under construction: a temporary file beside its final name.
struct staged_output {
  std::filesystem::path final_path;
  std::filesystem::path temp_path;
  std::FILE* file = nullptr;
};

// Creates the temporary file exclusively in the directory of final_path, after removing
// the temporary files of the same output that packs which no longer run left there.
// Until it is committed or abandoned, the file is removed on every way out of the
// process (exit_cleanup.h). executable asks for execute permission on hosts that have it
// (subject to the umask). 0, or -1 with a message.
int stage_output(const std::filesystem::path& final_path, bool executable, staged_output* out, std::string* err);

// Flushes and closes the temporary file and renames it to the final name, replacing
// an existing file. On failure the temporary file is removed. 0, or -1 with a message.
int commit_output(staged_output* out, std::string* err);

// Closes and removes the temporary file; the final name is left as it was.
void abandon_output(staged_output* out);

// Which file a path leads to (links followed): device and inode, or volume and file
// index; valid is false when it cannot be read.
struct file_identity {
  uint64_t device = 0;
  uint64_t index = 0;
  bool valid = false;
  bool operator==(const file_identity&) const = default;
};
file_identity identity_of(const std::filesystem::path& path);

// The errno of a write to a file that just came up short. Wine's runtime, given a partial
// write by a full disk, sets EINVAL and the system no error: that is a full disk, as the
// launcher's own writer counts a write that writes nothing.
int short_write_errno();

// True when a process of this id runs (or may: one we may not signal counts).
bool process_is_running(long pid);

// A scratch file beside path, for bytes that do not fit in memory: read and written, and
// gone when it is closed or the process ends in any way (unlinked at once on Linux,
// deleted on close on Windows). nullptr with a message.
std::FILE* open_spill_file(const std::filesystem::path& beside, std::string* err);

// Full path of the running program, or an empty path when it cannot be found.
std::filesystem::path own_program_path();

// The UTF-8 text of a path, for archive names and messages.
std::string path_utf8(const std::filesystem::path& path);

// The path that UTF-8 text names (an argument, a template of the module search, an
// archive name): the inverse of path_utf8. On Windows the library's own conversion of
// narrow text reads each byte as a character of its own, whatever the code page, so every
// path qirpack makes from its text is made here; bytes that are no UTF-8 become U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// The value of the environment variable name in UTF-8 (on Windows read through the wide
// interface, whatever the code page), or nullptr when it is not set. The text stays
// valid until the process ends.
const char* environment_utf8(const char* name);
