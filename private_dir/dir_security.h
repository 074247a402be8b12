// Directories and files that only this process's user can write: creating them with an
// owner-only access list, and checking one found on disk before it is trusted.
//
// Trusted accounts are the user of the process token, SYSTEM and Administrators (the
// last two can take any object anyway). Everything the launcher creates grants full
// access to those three and nothing to anyone else, and inherits nothing from its
// parent: a temp area shared with other accounts passes none of its rights on.
#pragma once

enum trust_result {
  trust_ok,              // owned by a trusted account, no one else may change it
  trust_missing,         // nothing of that name
  trust_not_plain,       // not a directory (or not a file), or a link to elsewhere
  trust_foreign_owner,   // owned by another account
  trust_open_to_others,  // another account may write, add entries or change permissions
  trust_unreadable,      // its security could not be read
  trust_not_created,     // missing, and it could not be created (errno tells why)
};

// Why an object was refused, for the message that names it.
const char* trust_reason(trust_result result);

// Creates path as a directory only the trusted accounts can reach. 0, or -1 with errno
// (EEXIST when the name is taken, ENOENT when the parent is missing).
int create_private_dir(const char* path);

// Creates (or creates again) the file at path for writing, private like a directory
// above. A descriptor in binary mode, or -1 with errno.
int create_private_file(const char* path);

// Creates the directory when it is missing, then opens it and checks it. A directory
// that passes stays open, without delete sharing, until release_private_dirs: no other
// process can rename it away and put another in its place while this one uses it.
trust_result hold_private_dir(const char* path);

// A directory of this process's own beside the others: prefix, "-" and 16 random hex
// digits, a name nobody can claim first; created, then held like hold_private_dir.
// The path (newly allocated) of the directory held, or of one that could not be created
// (errno set, the caller's own creation reports it); nullptr when no memory or no
// random bytes are to be had, when every name tried was taken, or when even a fresh
// directory fails the check (reported here).
char* create_fallback_dir(const char* prefix);

// Checks a file found on disk (no content is read).
trust_result check_private_file(const char* path);

// Whether path is owned by this process's user, or by the token's default owner of new
// objects (what this user creates as an elevated administrator): what a run of this user
// may have left, as opposed to what merely lies where only trusted accounts can write.
bool owned_by_process_user(const char* path);

// Closes what hold_private_dir keeps open, so that the directories may be removed.
void release_private_dirs();

// Reports the refusal of path once, in the launcher's style (through its message sink).
void report_refusal(const char* path, trust_result result);
