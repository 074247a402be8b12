// Objects that only this process's user can change: the access list everything private
// is created with, and the check of an object found on disk before it is trusted.
//
// Trusted accounts are the user of the process token, SYSTEM and Administrators (the
// last two can take any object anyway). Everything created private grants full access
// to those three and nothing to anyone else, and inherits nothing from its parent: a
// temp area shared with other accounts passes none of its rights on.
#pragma once

#include <windows.h>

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

// The attributes that create an object owner-only, or nullptr when the process token
// cannot be read (nothing can then be created private).
SECURITY_ATTRIBUTES* owner_only_attributes();

// Checks the owner and access list of an object open with READ_CONTROL. The kind of
// object (file, directory, link) is the caller's to check.
trust_result check_owner_only(HANDLE object);

// Whether the owner of the object open with READ_CONTROL is this process's user, or
// the token's default owner of new objects (what this user creates as an elevated
// administrator): what a run of this user may have left, as opposed to what merely lies
// where only trusted accounts can write.
bool handle_owned_by_process_user(HANDLE object);
