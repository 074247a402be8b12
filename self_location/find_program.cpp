// Locating the launcher's own file.
#include "self_location/self_location.h"

#include "environment/env_store.h"
#include "win/module_path.h"
#include "win/path_join.h"

#include <io.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// The longest path a candidate may have, less its terminator.
constexpr size_t path_limit = 32766;

char* publish(const char* path, bool copy) {
  env_set("QIR_PROGNAME", path);
  return copy ? strdup(path) : const_cast<char*>(path);
}

bool is_executable_file(const char* candidate) {
  struct _stat64 st;
  return _stat64(candidate, &st) == 0 && (st.st_mode & 0xF000) == 0x8000 && _access(candidate, 1) == 0;
}

}  // namespace

char* find_program(const char* argv0, char* path_list) {
  if (char* module = module_path_narrow()) return publish(module, false);
  return search_program(argv0, path_list);
}

char* search_program(const char* argv0, char* path_list) {
  if (std::strchr(argv0, '\\')) return publish(argv0, false);

  const char* temp = env_get("QIR_TEMP");
  size_t argv0_len = std::strlen(argv0);
  // strtok never yields an empty field, so an empty PATH element is not taken as ".".
  for (char* entry = path_list ? std::strtok(path_list, ";") : nullptr; entry; entry = std::strtok(nullptr, ";")) {
    // The private directory stands first in PATH and holds the interpreter under the
    // launcher's own name: it must not be mistaken for the launcher.
    if (temp && std::strcmp(entry, temp) == 0) continue;
    size_t len = std::strlen(entry);
    while (len > 0 && entry[len - 1] == '\\') entry[--len] = '\0';
    if (len + argv0_len + 1 > path_limit) break;
    char* candidate = path_join(entry, argv0);
    if (!candidate) break;
    if (is_executable_file(candidate)) return publish(candidate, false);
    std::free(candidate);
  }
  return publish(argv0, false);
}

char* locate_self(const char* argv0) {
  const char* path = env_get("PATH");
  char* copy = path ? strdup(path) : nullptr;
  char* found = find_program(argv0, copy);
  std::free(copy);
  return found;
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash ? slash + 1 : path;
}
