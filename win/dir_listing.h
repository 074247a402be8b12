// Listing a directory: the entries a pattern matches ("dir\*", "dir\*.part"), "." and
// ".." left out, without short names. The listing is closed when its record goes.
//
//   dir_listing listing;
//   if (open_listing(&listing, pattern) == 0)
//     while (const WIN32_FIND_DATAA* entry = next_entry(&listing)) ...
#pragma once

#include <windows.h>

#include <string_view>

struct dir_listing {
  HANDLE find = INVALID_HANDLE_VALUE;
  bool pending = false;  // entry holds a match that next_entry has not handed out yet
  WIN32_FIND_DATAA entry;

  dir_listing() = default;
  dir_listing(const dir_listing&) = delete;
  dir_listing& operator=(const dir_listing&) = delete;
  ~dir_listing();
};

// Starts listing what pattern matches. 0; -1 when nothing matches or the directory
// cannot be read (next_entry then ends at once).
int open_listing(dir_listing* listing, const char* pattern);

// Starts listing every entry of dir (the pattern "dir\*"). As open_listing; -1 also
// without memory for the pattern.
int open_dir_listing(dir_listing* listing, std::string_view dir);

// The next entry other than "." and "..", valid until the next call; nullptr at the end.
const WIN32_FIND_DATAA* next_entry(dir_listing* listing);
