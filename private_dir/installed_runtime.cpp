// Finding an installed runtime beside the keyed file, and checking it before it is used.
#include "private_dir/installed_runtime.h"

#include "private_dir/cache_mode.h"
#include "private_dir/dir_security.h"
#include "private_dir/run_record.h"
#include "private_file/private_file.h"
#include "self_location/self_location.h"
#include "trace/trace.h"
#include "win/full_path.h"
#include "win/path_join.h"
#include "win/text_conversion.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// "<folder of path>\qir-runtime", the folder made absolute (a .qir archive may be named
// relative to the current directory): newly allocated, or nullptr.
char* runtime_root_beside(const char* path) {
  char* full = full_path_narrow(path);
  if (!full) return nullptr;
  char* slash = std::strrchr(full, '\\');
  char* root = nullptr;
  if (slash) {
    slash[1] = '\0';
    root = path_join(full, "qir-runtime");
  }
  std::free(full);
  return root;
}

const char* presence_text(file_presence presence, trust_result why) {
  switch (presence) {
    case file_present:
      return "present";
    case file_absent:
      return "absent";
    case file_wrong_size:
      return "of another size than the payload's";
    case file_not_a_file:
      return "not a file";
    case file_distrusted:
      break;
  }
  return trust_reason(why);
}

// Whether dir holds every payload file with its size, trusted by the installed rule.
bool holds_payload(const char* dir, const payload_record* payload, const char* interpreter_name) {
  for (const payload_record* r = payload; r->name; r++) {
    const char* name = r == payload ? interpreter_name : r->name;
    char* path = path_join(dir, name);
    wchar_t* wide = path ? wide_path(path) : nullptr;
    trust_result why = trust_ok;
    file_presence presence = wide ? private_file_presence(wide, r->size, &why, trust_rule::installed) : file_absent;
    if (presence != file_present)
      trace("installed runtime %s: not used: %s is %s", dir, name, presence_text(presence, why));
    std::free(wide);
    std::free(path);
    if (presence != file_present) return false;
  }
  return true;
}

// The cache name of the keyed file (newly allocated), or nullptr when it cannot be read.
char* keyed_cache_name(const char* keyed) {
  int fd = _open(keyed, _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    trace("installed runtime: keyed file %s cannot be opened (errno %d)", keyed, errno);
    return nullptr;
  }
  char* name = compute_cache_name(fd);
  _close(fd);
  return name;
}

// Whether the folder at path is there and passes the installed check (it is then held).
bool trusted_folder(const char* path, const char* what) {
  trust_result trust = hold_installed_dir(path);
  if (trust == trust_ok) return true;
  if (trust == trust_missing)
    trace("installed runtime %s: none (%s)", path, what);
  else
    trace("installed runtime %s: not used: %s", path, trust_reason(trust));
  return false;
}

}  // namespace

char* find_installed_runtime(char** argv, const payload_record* payload) {
  const char* keyed = keyed_file(argv);
  char* root = runtime_root_beside(keyed);
  if (!root) return nullptr;
  if (!trusted_folder(root, "no runtime installed beside the program")) {
    std::free(root);
    return nullptr;
  }
  char* name = keyed_cache_name(keyed);
  char* entry = name ? text_concat("cache-", name) : nullptr;
  char* dir = entry ? path_join(root, entry) : nullptr;
  std::free(entry);
  std::free(name);
  std::free(root);
  if (!dir) return nullptr;
  const char* launcher = this_run().launcher_path ? this_run().launcher_path : argv[0];
  if (!trusted_folder(dir, "a runtime of other content, or of another version") ||
      !holds_payload(dir, payload, base_name(launcher))) {
    std::free(dir);
    return nullptr;
  }
  trace("installed runtime %s: complete and trusted", dir);
  return dir;
}
