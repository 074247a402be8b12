// qirpack --list: what a packed executable or a .qir archive carries, read back from
// the file the way the launcher and the host read it.
#pragma once

#include <string>

// Describes the file at path in *out, one "key: value" line per fact: format,
// cache-name, signed, for an executable the launcher's version and Lua release, its
// clean-slot and the version record's fixed versions and strings, and an "entry:" line
// per archive entry (size, stored size, method, CRC-32, name). 0, or -1 with a message
// when the file cannot be read or is not a packed file.
int list_packed_file(const std::string& path, std::string* out, std::string* err);
