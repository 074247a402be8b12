/*
 * Walks a directory with FindFirstFileExA and FindNextFileA behind a dir_listing record that holds
 * the search handle and the current entry. open_listing fetches the first match into entry and
 * sets pending. next_entry then hands that match out before asking the system for more, skipping
 * "." and "..". Opening again closes any earlier search first, and the destructor closes the last
 * one.
 */
#include "win/dir_listing.h"

#include <cstdlib>
#include <cstring>

#include "win/path_join.h"

namespace {

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

dir_listing::~dir_listing() {
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

int open_listing(dir_listing* listing, const char* pattern) {
  if (listing->find != INVALID_HANDLE_VALUE) FindClose(listing->find);
  // Basic information only (no short names) and larger fetches: cheaper for the
  // listings of whole directories that all callers make.
  listing->find = FindFirstFileExA(pattern, FindExInfoBasic, &listing->entry, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  // pending records that FindFirstFileExA already filled entry with the first match, which no
  // FindNextFileA call may overwrite before it is returned.
  listing->pending = listing->find != INVALID_HANDLE_VALUE;
  return listing->pending ? 0 : -1;
}

int open_dir_listing(dir_listing* listing, std::string_view dir) {
  char* pattern = path_join(dir, "*");
  if (!pattern) return -1;
  int rc = open_listing(listing, pattern);
  std::free(pattern);
  return rc;
}

const WIN32_FIND_DATAA* next_entry(dir_listing* listing) {
  if (listing->find == INVALID_HANDLE_VALUE) return nullptr;
  for (;;) {
    // A pending first match is returned without a call. After that, each call fetches one more,
    // and both the end of the directory and a failure give nullptr.
    if (!listing->pending && !FindNextFileA(listing->find, &listing->entry)) return nullptr;
    listing->pending = false;
    if (!is_dot_entry(listing->entry.cFileName)) return &listing->entry;
  }
}
