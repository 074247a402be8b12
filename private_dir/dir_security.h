// Directories that only this process's user can write: creating them owner-only, and
// checking and holding one found on disk before it is trusted (the owner-only rules
// and the writer of files are in private_file/).
#pragma once

#include "private_file/owner_only.h"

// Creates path as a directory only the trusted accounts can reach. 0, or -1 with errno
// (EEXIST when the name is taken, ENOENT when the parent is missing). A directory this
// process holds (below) is known to exist: EEXIST without a call.
int create_private_dir(const char* path);

// Creates the directory when it is missing, then opens it and checks it. A directory
// that passes stays open, without delete sharing, until release_private_dirs: no other
// process can rename it away and put another in its place while this one uses it.
trust_result hold_private_dir(const char* path);

// Opens and checks an installed runtime's directory by the installed rule (owner_only.h),
// creating nothing, and holds it as hold_private_dir does when it passes. trust_missing
// when nothing of that name is there.
trust_result hold_installed_dir(const char* path);

// A directory of this process's own beside the others: prefix, "-" and 16 random hex
// digits, a name nobody can claim first; created, then held like hold_private_dir.
// The path (newly allocated) of the directory held (*created true), or of one that
// could not be created (*created false, errno set, the caller's own creation reports
// it); nullptr when no memory or no random bytes are to be had, when every name tried
// was taken, or when even a fresh directory fails the check (reported here).
char* create_fallback_dir(const char* prefix, bool* created);

// Whether path is owned by this process's user, or by the token's default owner of new
// objects (what this user creates as an elevated administrator): what a run of this user
// may have left, as opposed to what merely lies where only trusted accounts can write.
bool owned_by_process_user(const char* path);

// Closes what hold_private_dir keeps open, so that the directories may be removed.
void release_private_dirs();

// Reports the refusal of path once, in the launcher's style (through its message sink).
void report_refusal(const char* path, trust_result result);
