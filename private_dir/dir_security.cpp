// Owner-only directories: creating them, and checking and holding one found on disk.
#include "private_dir/dir_security.h"

#include "message_sink/message_sink.h"
#include "private_file/file_facts.h"
#include "trace/trace.h"
#include "win/file_kind.h"
#include "win/handle.h"
#include "win/system_error.h"

#include <windows.h>
#include <ntsecapi.h>

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Open for listing (a data access, which the sharing rules count) so that a rename or
// a removal by anyone, which needs delete access, meets a sharing violation.
constexpr DWORD hold_access = FILE_LIST_DIRECTORY | READ_CONTROL | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

struct held_dir {
  HANDLE handle;
  char* path;
};
held_dir held[6];  // a base, a cache directory, an installed runtime's two, and spares
int held_count;

bool is_held(const char* path) {
  for (int i = 0; i < held_count; i++)
    if (std::strcmp(held[i].path, path) == 0) return true;
  return false;
}

// Opens and checks the directory at path by rule, keeping it open when it passes.
trust_result open_and_check(const char* path, trust_rule rule = trust_rule::owner_only) {
  owned_handle dir(CreateFileA(path, hold_access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!dir) {
    // Only a denial shows that something stands there; any other failure (no such name,
    // a name the system refuses) leaves the creation to decide and to report.
    DWORD error = GetLastError();
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? trust_unreadable : trust_missing;
  }
  trust_result result = trust_unreadable;
  file_facts facts;
  if (query_file_facts(dir.get(), &facts) == 0) {
    // A junction or link would lead the launcher's files to a place of another's choosing.
    result = is_real_directory(facts.attributes) ? check_trusted(dir.get(), rule) : trust_not_plain;
  }
  char* copy = result == trust_ok ? strdup(path) : nullptr;
  if (copy && held_count < static_cast<int>(sizeof held / sizeof held[0]))
    held[held_count++] = {dir.release(), copy};
  else
    std::free(copy);
  return result;
}

}  // namespace

int create_private_dir(const char* path) {
  if (is_held(path)) {
    errno = EEXIST;
    return -1;
  }
  SECURITY_ATTRIBUTES* sa = owner_only_attributes();
  if (!sa) {
    errno = EACCES;
    return -1;
  }
  if (CreateDirectoryA(path, sa)) return 0;
  errno = errno_of_system_error(GetLastError());
  return -1;
}

trust_result hold_private_dir(const char* path) {
  // An existing directory, the common case, is opened at once; only a missing one is
  // created first.
  trust_result result = open_and_check(path);
  if (result != trust_missing) {
    trace("directory %s: exists, %s", path, trust_reason(result));
    return result;
  }
  if (!owner_only_attributes()) {
    trace("directory %s: missing, and the owner-only access list cannot be made", path);
    return trust_unreadable;
  }
  if (create_private_dir(path) != 0 && errno != EEXIST) {
    trace("directory %s: missing, and it cannot be created: errno %d", path, errno);
    return trust_not_created;
  }
  result = open_and_check(path);
  trace("directory %s: created, %s", path, trust_reason(result));
  return result;
}

trust_result hold_installed_dir(const char* path) { return open_and_check(path, trust_rule::installed); }

char* create_fallback_dir(const char* prefix, bool* created) {
  *created = false;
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
      trace("directory %s: created beside the base, %s", path, trust_reason(result));
      if (result == trust_ok) {
        *created = true;
        return path;
      }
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

bool owned_by_process_user(const char* path) {
  owned_handle object(CreateFileA(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return object && handle_owned_by_process_user(object.get());
}

void release_private_dirs() {
  while (held_count > 0) {
    held_count--;
    CloseHandle(held[held_count].handle);
    std::free(held[held_count].path);
  }
}

void report_refusal(const char* path, trust_result result) {
  report_messagef("%s: refused %s: %s\n", __argv && __argv[0] ? __argv[0] : "qirl", path, trust_reason(result));
}
