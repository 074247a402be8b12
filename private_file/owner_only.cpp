// Owner-only objects: the trusted accounts, the access list of what is created, and the
// check of an object's owner and access list.
#include "private_file/owner_only.h"

#include "win/handle.h"

#include <cstdlib>
#include <cstring>

// The native interface of ntdll, which every process has loaded: the security calls of
// advapi32 forward to these, and a program that imports advapi32 for them pays the
// load of that library (and what it imports) at every start.
extern "C" {
using nt_status = LONG;
nt_status NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, PHANDLE token);
nt_status NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS kind, PVOID buffer, ULONG size,
                                        PULONG got);
nt_status NTAPI NtQuerySecurityObject(HANDLE object, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR sd, ULONG size,
                                      PULONG needed);
nt_status NTAPI RtlCopySid(ULONG size, PSID to, PSID from);
BOOLEAN NTAPI RtlEqualSid(PSID a, PSID b);
BOOLEAN NTAPI RtlValidSid(PSID sid);
nt_status NTAPI RtlCreateAcl(PACL acl, ULONG size, ULONG revision);
nt_status NTAPI RtlAddAccessAllowedAceEx(PACL acl, ULONG revision, ULONG flags, ACCESS_MASK mask, PSID sid);
nt_status NTAPI RtlGetAce(PACL acl, ULONG index, PVOID* ace);
nt_status NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR sd, ULONG revision);
nt_status NTAPI RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID owner, BOOLEAN defaulted);
nt_status NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, BOOLEAN present, PACL dacl, BOOLEAN defaulted);
nt_status NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR sd, SECURITY_DESCRIPTOR_CONTROL mask,
                                                SECURITY_DESCRIPTOR_CONTROL bits);
nt_status NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PSID* owner, PBOOLEAN defaulted);
nt_status NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR sd, PBOOLEAN present, PACL* dacl, PBOOLEAN defaulted);
}

namespace {

bool nt_ok(nt_status status) { return status >= 0; }
constexpr nt_status status_buffer_too_small = static_cast<nt_status>(0xC0000023);

// SYSTEM (S-1-5-18) and Administrators (S-1-5-32-544), laid out as a SID is.
struct fixed_sid {
  BYTE revision;
  BYTE count;
  BYTE authority[6];
  DWORD sub[2];
};
constexpr fixed_sid system_sid = {1, 1, {0, 0, 0, 0, 0, 5}, {18, 0}};
constexpr fixed_sid admins_sid = {1, 2, {0, 0, 0, 0, 0, 5}, {32, 544}};
// TrustedInstaller, the service account of NT SERVICE\TrustedInstaller:
// S-1-5-80-956008885-3418522649-1831038044-1856201460-2271478464.
struct service_sid {
  BYTE revision;
  BYTE count;
  BYTE authority[6];
  DWORD sub[6];
};
constexpr service_sid installer_sid = {1,
                                       6,
                                       {0, 0, 0, 0, 0, 5},
                                       {80, 956008885u, 3418522649u, 1831038044u, 1856201460u, 2271478464u}};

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
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL |
                               MAXIMUM_ALLOWED;

bool read_accounts() {
  HANDLE opened;
  if (!nt_ok(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))) return false;
  owned_handle token(opened);
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  ULONG got = 0;
  bool ok = nt_ok(NtQueryInformationToken(token.get(), TokenUser, buffer, sizeof buffer, &got)) &&
            nt_ok(RtlCopySid(sizeof me.user, me.user, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid));
  alignas(TOKEN_OWNER) unsigned char owner[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
  if (ok && nt_ok(NtQueryInformationToken(token.get(), TokenOwner, owner, sizeof owner, &got)))
    RtlCopySid(sizeof me.owner, me.owner, reinterpret_cast<TOKEN_OWNER*>(owner)->Owner);
  std::memcpy(me.system, &system_sid, sizeof system_sid);
  std::memcpy(me.admins, &admins_sid, sizeof admins_sid);
  return ok;
}

bool accounts_ready() {
  if (me.accounts == 0) me.accounts = read_accounts() ? 1 : -1;
  return me.accounts == 1;
}

bool add_full_access(PACL acl, PSID sid) {
  return nt_ok(
      RtlAddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid));
}

bool build_descriptor() {
  PACL acl = reinterpret_cast<PACL>(me.acl);
  if (!nt_ok(RtlCreateAcl(acl, sizeof me.acl, ACL_REVISION)) || !add_full_access(acl, me.user)) return false;
  if (!RtlEqualSid(me.user, me.system) && !add_full_access(acl, me.system)) return false;
  if (!RtlEqualSid(me.user, me.admins) && !add_full_access(acl, me.admins)) return false;
  // Owner the user, and a protected list: nothing is inherited from the parent.
  SECURITY_DESCRIPTOR* sd = &me.sd;
  if (!nt_ok(RtlCreateSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) ||
      !nt_ok(RtlSetOwnerSecurityDescriptor(sd, me.user, FALSE)) ||
      !nt_ok(RtlSetDaclSecurityDescriptor(sd, TRUE, acl, FALSE)) ||
      !nt_ok(RtlSetControlSecurityDescriptor(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)))
    return false;
  me.attributes = {sizeof me.attributes, sd, FALSE};
  return true;
}

bool trusted(PSID sid, trust_rule rule) {
  if (!sid || !RtlValidSid(sid)) return false;
  if (RtlEqualSid(sid, me.user) || RtlEqualSid(sid, me.system) || RtlEqualSid(sid, me.admins)) return true;
  return rule == trust_rule::installed && RtlEqualSid(sid, const_cast<service_sid*>(&installer_sid));
}

trust_result check_security(PSID owner, PACL dacl, trust_rule rule) {
  if (!trusted(owner, rule)) return trust_foreign_owner;
  if (!dacl) return trust_open_to_others;  // no list at all: everyone has every right
  for (DWORD i = 0; i < dacl->AceCount; i++) {
    void* ace;
    if (!nt_ok(RtlGetAce(dacl, i, &ace))) return trust_unreadable;
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (rule == trust_rule::installed && (header->AceFlags & INHERIT_ONLY_ACE)) continue;
    switch (header->AceType) {
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if ((allowed->Mask & write_rights) && !trusted(&allowed->SidStart, rule)) return trust_open_to_others;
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
  ULONG needed = 0;
  nt_status status = NtQuerySecurityObject(object, what, buffer, size, &needed);
  if (nt_ok(status)) return buffer;
  if (status != status_buffer_too_small || needed <= size) return nullptr;
  void* copy = std::malloc(needed);
  if (copy && nt_ok(NtQuerySecurityObject(object, what, copy, needed, &needed))) return copy;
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

trust_result check_owner_only(HANDLE object) { return check_trusted(object, trust_rule::owner_only); }

trust_result check_trusted(HANDLE object, trust_rule rule) {
  if (!accounts_ready()) return trust_unreadable;
  alignas(SECURITY_DESCRIPTOR) unsigned char buffer[1024];
  PSECURITY_DESCRIPTOR sd = read_descriptor(object, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer,
                                            sizeof buffer);
  if (!sd) return trust_unreadable;
  trust_result result = check_descriptor(sd, rule);
  if (sd != buffer) std::free(sd);
  return result;
}

trust_result check_descriptor(PSECURITY_DESCRIPTOR sd, trust_rule rule) {
  if (!accounts_ready()) return trust_unreadable;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOLEAN defaulted = FALSE, present = FALSE;
  if (!nt_ok(RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted)) ||
      !nt_ok(RtlGetDaclSecurityDescriptor(sd, &present, &dacl, &defaulted)))
    return trust_unreadable;
  return check_security(owner, present ? dacl : nullptr, rule);
}

bool handle_owned_by_process_user(HANDLE object) {
  if (!accounts_ready()) return false;
  alignas(SECURITY_DESCRIPTOR) unsigned char buffer[512];
  PSECURITY_DESCRIPTOR sd = read_descriptor(object, OWNER_SECURITY_INFORMATION, buffer, sizeof buffer);
  if (!sd) return false;
  PSID owner = nullptr;
  BOOLEAN defaulted = FALSE;
  bool mine = nt_ok(RtlGetOwnerSecurityDescriptor(sd, &owner, &defaulted)) && owner && RtlValidSid(owner) &&
              (RtlEqualSid(owner, me.user) || (RtlValidSid(me.owner) && RtlEqualSid(owner, me.owner)));
  if (sd != buffer) std::free(sd);
  return mine;
}
