// The files to pack and their names in the archive.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct input_entry {
  std::string name;              // archive name: relative, forward slashes, UTF-8
  std::filesystem::path source;  // the file whose bytes are stored
};

// 0 when name is safe to extract anywhere: relative, forward slashes only, no empty,
// "." or ".." component, no drive or stream colon, no control character, no component
// ending in a dot or a blank (Windows would drop those). Otherwise -1 with a message.
int check_entry_name(const std::string& name, std::string* err);

// Turns command-line arguments into entries sorted by name. A directory contributes
// its regular files recursively, named relative to it; a file contributes itself under
// its base name. Symbolic links (and Windows reparse points) are refused, not
// followed, as are devices, pipes and sockets, unsafe names and duplicate names
// (compared without regard to ASCII letter case, as Windows would). 0, or -1 with a
// message.
int collect_inputs(const std::vector<std::string>& args, std::vector<input_entry>* entries,
                   std::string* err);
