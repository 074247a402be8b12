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

// Who may own and change an object that is trusted:
// - owner_only: what this process's user keeps for itself (a cache, a per-process
//   directory): the user, SYSTEM and Administrators;
// - installed: an installed runtime, placed by an installer beside the program: the
//   same accounts and TrustedInstaller, which owns what an installer service places.
//   Entries that apply only to what is created inside a folder later (inherit-only,
//   such as the CREATOR OWNER entry of a folder under Program Files) are no right on
//   the folder itself: only trusted accounts can create anything in it.
enum class trust_rule { owner_only, installed };

// Checks the owner and access list of an object open with READ_CONTROL. The kind of
// object (file, directory, link) is the caller's to check.
trust_result check_trusted(HANDLE object, trust_rule rule);

// The same check of a security descriptor (its owner and access list) in memory.
trust_result check_descriptor(PSECURITY_DESCRIPTOR sd, trust_rule rule);

// check_trusted by the owner-only rule.
trust_result check_owner_only(HANDLE object);

// Whether the owner of the object open with READ_CONTROL is this process's user, or
// the token's default owner of new objects (what this user creates as an elevated
// administrator): what a run of this user may have left, as opposed to what merely lies
// where only trusted accounts can write.
bool handle_owned_by_process_user(HANDLE object);
