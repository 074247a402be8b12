// Owner-only objects: the trusted accounts, the access list of what is created, and the
// check of an object's owner and access list.
#include "private_file/owner_only.h"

#include <errno.h>

#include <cstdlib>

namespace {

// The trusted accounts, read from the process token at the first check; the access list
// and descriptor of new objects, built at the first creation (a warm start creates
// nothing).
struct identity {
  int accounts = 0;    // 0 not read yet, 1 ready, -1 the token could not be read
  int descriptor = 0;  // the same for the descriptor
  alignas(DWORD) unsigned char user[SECURITY_MAX_SID_SIZE];
  // The token's default owner of new objects: an elevated administrator's files belong
  // to the Administrators group. Empty (not valid) when it could not be read.
  alignas(DWORD) unsigned char owner[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char system[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char admins[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char acl[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  SECURITY_DESCRIPTOR sd;
  SECURITY_ATTRIBUTES attributes;
};
identity me;

// Rights that let an account change what an object holds or who may reach it: write or
// append (for a directory: add a file or a subdirectory), delete it or a child, write
// its attributes or extended attributes, change its access list or owner, and the
// generic forms.
constexpr DWORD write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                               GENERIC_ALL | MAXIMUM_ALLOWED;

bool read_accounts() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD got = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got);
  if (ok) ok = CopySid(sizeof me.user, me.user, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  alignas(TOKEN_OWNER) unsigned char owner[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  if (ok && GetTokenInformation(token, TokenOwner, owner, sizeof owner, &got))
    CopySid(sizeof me.owner, me.owner, reinterpret_cast<TOKEN_OWNER*>(owner)->Owner);
  CloseHandle(token);
  if (!ok) return false;
  DWORD size = sizeof me.system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, me.system, &size)) return false;
  size = sizeof me.admins;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, me.admins, &size) != 0;
}

bool accounts_ready() {
  if (me.accounts == 0) me.accounts = read_accounts() ? 1 : -1;
  return me.accounts == 1;
}

bool add_full_access(PACL acl, PSID sid) {
  return AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                               sid) != 0;
}

bool build_descriptor() {
  PACL acl = reinterpret_cast<PACL>(me.acl);
  if (!InitializeAcl(acl, sizeof me.acl, ACL_REVISION) || !add_full_access(acl, me.user)) return false;
  if (!EqualSid(me.user, me.system) && !add_full_access(acl, me.system)) return false;
  if (!EqualSid(me.user, me.admins) && !add_full_access(acl, me.admins)) return false;
  // Owner the user, and a protected list: nothing is inherited from the parent.
  SECURITY_DESCRIPTOR* sd = &me.sd;
  if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorOwner(sd, me.user, FALSE) ||
      !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  me.attributes = {sizeof me.attributes, sd, FALSE};
  return true;
}

bool trusted(PSID sid) {
  return sid && IsValidSid(sid) && (EqualSid(sid, me.user) || EqualSid(sid, me.system) || EqualSid(sid, me.admins));
}

trust_result check_security(PSID owner, PACL dacl) {
  if (!trusted(owner)) return trust_foreign_owner;
  if (!dacl) return trust_open_to_others;  // no list at all: everyone has every right
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* ace;
    if (!GetAce(dacl, i, &ace)) return trust_unreadable;
    auto* header = static_cast<ACE_HEADER*>(ace);
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & write_rights) && !trusted(&allowed->SidStart)) return trust_open_to_others;
        break;
      }
      case ACCESS_ALLOWED_COMPOUND_ACE_TYPE:
      case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
        // Their account sits at a varying place: count them as granted to anyone.
        if (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask & write_rights) return trust_open_to_others;
        break;
      default:
        break;  // denials, audits and labels grant nothing
    }
  }
  return trust_ok;
}

// The descriptor of an open object in buffer (a private copy when it is too small for
// it, released by the caller when it differs from buffer); nullptr when unreadable.
PSECURITY_DESCRIPTOR read_descriptor(HANDLE object, SECURITY_INFORMATION what, void* buffer, DWORD size) {
  DWORD needed = 0;
  if (GetKernelObjectSecurity(object, what, buffer, size, &needed)) return buffer;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) return nullptr;
  void* copy = std::malloc(needed);
  if (copy && GetKernelObjectSecurity(object, what, copy, needed, &needed)) return copy;
  std::free(copy);
  return nullptr;
}

}  // namespace

const char* trust_reason(trust_result result) {
  switch (result) {
    case trust_ok:
      return "trusted";
    case trust_missing:
      return "it disappeared";
    case trust_not_plain:
      return "not a plain directory or file";
    case trust_foreign_owner:
      return "owned by another account";
    case trust_open_to_others:
      return "writable by another account";
    case trust_not_created:
      return "it cannot be created";
    case trust_unreadable:
      break;
  }
  return "its security cannot be read";
}

SECURITY_ATTRIBUTES* owner_only_attributes() {
  if (me.descriptor == 0) me.descriptor = accounts_ready() && build_descriptor() ? 1 : -1;
  return me.descriptor == 1 ? &me.attributes : nullptr;
}

trust_result check_owner_only(HANDLE object) {
  if (!accounts_ready()) return trust_unreadable;
  alignas(SECURITY_DESCRIPTOR) unsigned char buffer[1024];
  PSECURITY_DESCRIPTOR sd =
      read_descriptor(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer, sizeof buffer);
  if (!sd) return trust_unreadable;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  trust_result result = trust_unreadable;
  if (GetSecurityDescriptorOwner(sd, &owner, &defaulted) && GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted))
    result = check_security(owner, present ? dacl : nullptr);
  if (sd != buffer) std::free(sd);
  return result;
}

bool handle_owned_by_process_user(HANDLE object) {
  if (!accounts_ready()) return false;
  alignas(SECURITY_DESCRIPTOR) unsigned char buffer[512];
  PSECURITY_DESCRIPTOR sd = read_descriptor(object, OWNER_SECURITY_INFORMATION, buffer, sizeof buffer);
  if (!sd) return false;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  bool mine = GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner && IsValidSid(owner) &&
              (EqualSid(owner, me.user) || (IsValidSid(me.owner) && EqualSid(owner, me.owner)));
  if (sd != buffer) std::free(sd);
  return mine;
}

int errno_of_system_error(DWORD error) {
  switch (error) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    default:
      return EINVAL;
  }
}
