// Owner-only directories and files, and the check of one found on disk.
#include "private_dir/dir_security.h"

#include "launcher/message_sink.h"

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The three trusted accounts and the security attributes of everything created here,
// read from the process token once per run.
struct identity {
  int state = 0;  // 0 not built yet, 1 ready, -1 the token or the access list failed
  alignas(DWORD) unsigned char user[SECURITY_MAX_SID_SIZE];
  // The token's default owner of new objects: an elevated administrator's files belong
  // to the Administrators group. Empty (length 0) when it could not be read.
  alignas(DWORD) unsigned char owner[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char system[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char admins[SECURITY_MAX_SID_SIZE];
  alignas(DWORD) unsigned char acl[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;
};
identity me;

// Rights that let an account change what a directory holds or who may reach it: write
// or append (add a file or a subdirectory), delete it or a child, write its attributes
// or extended attributes, change its access list or owner, and the generic forms.
constexpr DWORD write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                               FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                               GENERIC_ALL | MAXIMUM_ALLOWED;

// Open for listing (a data access, which the sharing rules count) so that a rename or
// a removal by anyone, which needs delete access, meets a sharing violation.
constexpr DWORD hold_access = FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

HANDLE held[4];
int held_count;

bool add_full_access(PACL acl, PSID sid) {
  return AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                               sid) != 0;
}

bool build_identity() {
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
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, me.admins, &size)) return false;

  PACL acl = reinterpret_cast<PACL>(me.acl);
  if (!InitializeAcl(acl, sizeof me.acl, ACL_REVISION) || !add_full_access(acl, me.user)) return false;
  if (!EqualSid(me.user, me.system) && !add_full_access(acl, me.system)) return false;
  if (!EqualSid(me.user, me.admins) && !add_full_access(acl, me.admins)) return false;

  // Owner the user, and a protected list: nothing is inherited from the parent.
  SECURITY_DESCRIPTOR* sd = &me.descriptor;
  if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION) || !SetSecurityDescriptorOwner(sd, me.user, FALSE) ||
      !SetSecurityDescriptorDacl(sd, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  me.attributes = {sizeof me.attributes, sd, FALSE};
  return true;
}

SECURITY_ATTRIBUTES* private_attributes() {
  if (me.state == 0) me.state = build_identity() ? 1 : -1;
  return me.state == 1 ? &me.attributes : nullptr;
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

int errno_of(DWORD error) {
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
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

// Opens and checks the directory at path, keeping it open when it passes.
trust_result open_and_check(const char* path) {
  HANDLE dir = CreateFileA(path, hold_access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? trust_missing : trust_unreadable;
  }
  trust_result result = trust_unreadable;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(dir, &info)) {
    // A junction or link would lead the launcher's files to a place of another's choosing.
    DWORD kind = info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (kind != FILE_ATTRIBUTE_DIRECTORY) {
      result = trust_not_plain;
    } else {
      PSID owner = nullptr;
      PACL dacl = nullptr;
      PSECURITY_DESCRIPTOR sd = nullptr;
      if (GetSecurityInfo(dir, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                          nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
        result = check_security(owner, dacl);
        LocalFree(sd);
      }
    }
  }
  if (result == trust_ok && held_count < static_cast<int>(sizeof held / sizeof held[0]))
    held[held_count++] = dir;
  else
    CloseHandle(dir);
  return result;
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

int create_private_dir(const char* path) {
  SECURITY_ATTRIBUTES* sa = private_attributes();
  if (!sa) {
    errno = EACCES;
    return -1;
  }
  if (CreateDirectoryA(path, sa)) return 0;
  errno = errno_of(GetLastError());
  return -1;
}

int create_private_file(const char* path) {
  SECURITY_ATTRIBUTES* sa = private_attributes();
  if (!sa) {
    errno = EACCES;
    return -1;
  }
  // A leftover would keep its own access list through CREATE_ALWAYS: remove it and
  // make the file anew.
  DeleteFileA(path);
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

trust_result hold_private_dir(const char* path) {
  if (!private_attributes()) return trust_unreadable;
  if (create_private_dir(path) != 0 && errno != EEXIST) return trust_not_created;
  return open_and_check(path);
}

char* create_fallback_dir(const char* prefix) {
  size_t size = std::strlen(prefix) + sizeof "-0123456789abcdef";
  char* path = static_cast<char*>(std::malloc(size));
  if (!path) return nullptr;
  constexpr int attempts = 8;  // a taken name is chance, or someone guessing
  for (int attempt = 0; attempt < attempts; attempt++) {
    unsigned char random[8];
    if (!RtlGenRandom(random, sizeof random)) break;
    char* end = path + std::snprintf(path, size, "%s-", prefix);
    for (unsigned char byte : random) end += std::snprintf(end, 3, "%02x", byte);
    if (create_private_dir(path) == 0) {
      trust_result result = open_and_check(path);
      if (result == trust_ok) return path;
      report_refusal(path, result);
      RemoveDirectoryA(path);
      std::free(path);
      return nullptr;
    }
    if (errno != EEXIST) return path;
  }
  // No randomness, or every name taken: a name that exists must never be used.
  std::free(path);
  return nullptr;
}

trust_result check_private_file(const char* path) {
  if (!private_attributes()) return trust_unreadable;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // GetNamedSecurityInfoA takes a non-const name but does not change it.
  if (GetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                            nullptr, &sd) != ERROR_SUCCESS)
    return trust_unreadable;
  trust_result result = check_security(owner, dacl);
  LocalFree(sd);
  return result;
}

bool owned_by_process_user(const char* path) {
  if (!private_attributes()) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &sd) != ERROR_SUCCESS)
    return false;
  bool mine = owner && (EqualSid(owner, me.user) || (IsValidSid(me.owner) && EqualSid(owner, me.owner)));
  LocalFree(sd);
  return mine;
}

void release_private_dirs() {
  while (held_count > 0) CloseHandle(held[--held_count]);
}

void report_refusal(const char* path, trust_result result) {
  report_messagef("%s: refused %s: %s\n", __argv && __argv[0] ? __argv[0] : "qirl", path, trust_reason(result));
}
