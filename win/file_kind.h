// What an object's attributes (FILE_ATTRIBUTE_*, from a listing, a query of a path or of
// a handle) say it is. A link (a junction, a symbolic link, any reparse point) is neither
// a real directory nor a real file: going through it would lead to a place of another's
// choosing, and removing what it leads to would remove what is not ours.
#pragma once

#include <windows.h>

// A directory that is not a link. False for INVALID_FILE_ATTRIBUTES.
bool is_real_directory(DWORD attributes);

// A file that is neither a directory nor a link. False for INVALID_FILE_ATTRIBUTES.
bool is_real_file(DWORD attributes);

// A link, to a directory or to a file (attributes of an object that exists).
bool is_link(DWORD attributes);

// Whether path names a real directory, the path's last component itself looked at.
bool is_real_directory_at(const char* path);
