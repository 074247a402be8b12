// Helpers of the security tests: planting from the Unix side, and reading back who owns
// an object and whom its access list lets in.
#pragma once

#include <string>
#include <vector>

// Z:\a\b as /a/b: the Unix path of a path on Wine's drive of the Unix root.
std::string unix_path(const std::string& windows_path);
// Single quotes for a POSIX shell.
std::string shell_quote(const std::string& text);

// Runs script with /bin/sh as a Unix process (Wine starts a Unix program it is given)
// and waits for it. True when the script exited 0; else *why says what went wrong.
bool unix_shell(const std::string& script, std::string* why);

// A Unix account that is not the one running the tests, as chown takes it.
extern const char* const other_uid;

// String SIDs. token_user_sid is this process's user.
std::string token_user_sid();
std::string owner_sid(const std::string& path);  // "" when unreadable

struct ace_entry {
  bool allow = false;
  std::string sid;
  unsigned long mask = 0;
};
// The access list of path; false when it cannot be read (a null list reads as none).
bool read_dacl(const std::string& path, std::vector<ace_entry>* entries, bool* null_dacl);

// The accounts a private object may grant anything to: the user, SYSTEM, Administrators.
bool trusted_sid(const std::string& sid);
// One line per allowed entry of path that names another account, or per problem.
std::string foreign_grants(const std::string& path);
// True when an account other than the trusted ones may write path.
bool writable_by_others(const std::string& path);
