// Unpacking a rock's source archive (.tar.gz, .tgz, .zip, .src.rock) into a folder, with
// every name checked as an archive entry's name is: nothing lands outside the folder.
#pragma once

#include <filesystem>
#include <string>

// True when path's name ends as an archive unpack_archive reads.
bool is_source_archive(const std::filesystem::path& path);

// Unpacks archive's regular files and folders into dest (which must exist). Links,
// devices and the like are left out; an unsafe name, more than 100000 entries or
// more than 1 GiB in all is refused. 0, or -1 with a message.
int unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& dest, std::string* err);
