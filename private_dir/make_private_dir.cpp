// Choosing the private directory: a preset one, the cache directory, or a directory of
// this process's own under the user's base directory.
#include "private_dir/private_dir.h"

#include "environment/env_store.h"
#include "private_dir/dir_security.h"
#include "private_dir/narrow_check.h"
#include "private_dir/prune.h"

#include <errno.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* library_variables[] = {
    "LD_LIBRARY_PATH", "LIBPATH", "LIBRARY_PATH", "PATH", "DYLD_LIBRARY_PATH", "SHLIB_PATH",
};

constexpr const char* temp_root_variables[] = {"QIR_TMPDIR", "TMPDIR", "TEMPDIR", "TEMP", "TMP"};
constexpr const char* fixed_temp_roots[] = {"\\", "C:\\TEMP", "."};

// Room for every ending that this file or the cache name appends to a base directory.
constexpr size_t ending_room = 1028;

const char* nonempty(const char* value) { return value && *value ? value : nullptr; }

// Every byte of the user name as two lower-case hex digits: the name may hold any byte
// of the code page, and the tag must be usable in a file name.
char* user_tag() {
  const char* name = nonempty(env_get("USER"));
  if (!name) name = nonempty(env_get("USERNAME"));
  if (!name) name = "SYSTEM";
  // A name the code page cannot spell would come out with "?" in it, and users whose
  // names differ there would share a tag: take its exact UTF-8 bytes instead.
  char* exact = narrow_lost_value(name);
  if (exact) name = exact;
  size_t len = std::strlen(name);
  char* tag = static_cast<char*>(std::malloc(2 * len + 1));
  if (!tag) {
    std::free(exact);
    return nullptr;
  }
  for (size_t i = 0; i < len; i++)
    std::snprintf(tag + 2 * i, 3, "%02x", static_cast<unsigned char>(name[i]));
  tag[2 * len] = '\0';
  std::free(exact);
  return tag;
}

// False, with a message, when value is a path the code page cannot spell: the narrow
// form names another place or none, and going on to the next candidate would put the
// directory somewhere the user did not ask for, often the shared WinDir\temp.
bool spelt(const char* argv0, const char* variable, const char* value) {
  char* exact = narrow_lost_value(value);
  if (!exact) return true;
  narrow_report(argv0, variable, exact);
  std::free(exact);
  return false;
}

// The first candidate that is a writable directory, or nullptr. A value composed from
// WinDir is returned in storage of its own, which lives until the process exits.
const char* find_temp_root(const char* argv0) {
  for (const char* variable : temp_root_variables) {
    const char* value = nonempty(env_get(variable));
    if (!value) continue;
    if (!spelt(argv0, std::strcmp(variable, "QIR_TMPDIR") == 0 && env_get("QIR_GLOBAL_TMPDIR")
                          ? "QIR_GLOBAL_TMPDIR" : variable, value))
      return nullptr;
    if (is_writable_dir(value)) return value;
  }
  if (const char* windir = nonempty(env_get("WinDir"))) {
    if (!spelt(argv0, "WinDir", windir)) return nullptr;
    size_t size = std::strlen(windir) + sizeof "\\temp";
    char* composed = static_cast<char*>(std::malloc(size));
    if (composed) {
      std::snprintf(composed, size, "%s\\temp", windir);
      if (is_writable_dir(composed)) return composed;
      std::free(composed);
    }
  }
  for (const char* root : fixed_temp_roots)
    if (is_writable_dir(root)) return root;
  return nullptr;
}

bool ends_in_separator(const char* path) {
  size_t len = std::strlen(path);
  return len > 0 && (path[len - 1] == '\\' || path[len - 1] == '/');
}

// temp-<pid>, or temp-<pid>-<n> for the first n whose name is free, created in base.
// Publishes QIR_CLEAN = 1 first. The last name tried when creation fails otherwise (the
// launch sequence's own creation reports that failure), or nullptr without memory.
char* make_per_process_dir(const char* base, size_t size) {
  env_set("QIR_CLEAN", "1");
  char* dir = static_cast<char*>(std::malloc(size));
  if (!dir) return nullptr;
  // Only this user can add entries to the base: a name that is taken was left by an
  // earlier process, and the next one is tried.
  unsigned pid = static_cast<unsigned>(_getpid());
  std::snprintf(dir, size, "%s\\temp-%u", base, pid);
  for (unsigned retry = 1; create_private_dir(dir) != 0 && errno == EEXIST; retry++)
    std::snprintf(dir, size, "%s\\temp-%u-%u", base, pid, retry);
  return dir;
}

}  // namespace

bool is_writable_dir(const char* path) {
  // The runtime's status query rejects a trailing separator (a drive root excepted):
  // accept one by looking at the path without it.
  size_t len = std::strlen(path);
  char* trimmed = strdup(path);
  if (!trimmed) return false;
  bool drive_root = len == 3 && path[1] == ':';
  if (len > 1 && !drive_root && ends_in_separator(path)) trimmed[len - 1] = '\0';

  struct _stat64 st;
  bool ok = _stat64(trimmed, &st) == 0 && (st.st_mode & 0xF000) == 0x4000 && _access(trimmed, 2) == 0;
  std::free(trimmed);
  return ok;
}

void setup_library_path(const char* dir) {
  size_t dir_len = std::strlen(dir);
  for (const char* variable : library_variables) {
    const char* old = env_get(variable);
    if (!old || !*old) {
      env_set(variable, dir);
      continue;
    }
    if (std::strstr(old, dir)) continue;
    size_t size = dir_len + 1 + std::strlen(old) + 1;
    char* value = static_cast<char*>(std::malloc(size));
    if (!value) continue;
    std::snprintf(value, size, "%s;%s", dir, old);
    env_set(variable, value);
    std::free(value);
  }
}

char* make_private_dir(char** argv) {
  const char* argv0 = argv && argv[0] ? argv[0] : "qirl";
  // The launcher's own path first, before anything is made: a narrow path that lost
  // characters names no file or another one, so neither the archive nor the cache name
  // could be found from it.
  if (char* exact = narrow_lost_module_path()) {
    narrow_report(argv0, "the program's path", exact);
    std::free(exact);
    return nullptr;
  }
  private_dir_run& run = this_run_for_update();
  if (const char* preset = nonempty(env_get("QIR_TEMP"))) {
    if (!spelt(argv0, "QIR_GLOBAL_TEMP", preset)) return nullptr;
    run.preset = true;
    setup_library_path(preset);
    return strdup(preset);
  }

  char* tag = user_tag();
  if (!tag) return nullptr;
  const char* root = find_temp_root(argv0);
  if (!root) {
    std::free(tag);
    return nullptr;
  }

  // A root that already ends in a separator ("\" above all) takes no further one:
  // "\\qir-..." would name a network share.
  const char* separator = ends_in_separator(root) ? "" : "\\";
  size_t size = std::strlen(root) + std::strlen(tag) + ending_room;
  char* base = static_cast<char*>(std::malloc(size));
  if (!base) {
    std::free(tag);
    return nullptr;
  }
  std::snprintf(base, size, "%s%sqir-%s", root, separator, tag);
  std::free(tag);

  // Another account may have made the base or the cache directory first, or may be
  // able to write into it: such a directory is refused, and this run goes on from a
  // directory of its own that it removes afterwards.
  char* dir = nullptr;
  trust_result base_trust = hold_private_dir(base);
  if (base_trust != trust_ok) {
    if (base_trust != trust_not_created) report_refusal(base, base_trust);
    // Beside the base, where no later run looks for marks: it gets none.
    dir = create_fallback_dir(base);
    if (dir) prune_note_refused_base(base, dir);  // pruning
    std::free(base);
    if (!dir) return nullptr;
    env_set("QIR_CLEAN", "1");
    run.per_process = run.refusal_fallback = true;
  } else {
    if ((dir = choose_cache_dir(argv, base))) {
      trust_result cache_trust = hold_private_dir(dir);
      if (cache_trust != trust_ok && cache_trust != trust_not_created) {
        report_refusal(dir, cache_trust);
        std::free(dir);
        dir = nullptr;
        run.refusal_fallback = true;
      }
    }
    if (dir) {
      run.reclaim_base = base;  // a warm start reads no directory: reclaim after a cold one
      prune_note_base(base, dir);  // pruning
    } else {
      dir = make_per_process_dir(base, size);
      if (!dir) {
        std::free(base);
        return nullptr;
      }
      run.per_process = true;
      // Removed after the run, by this run or, should it be killed, by a later one.
      if (run.refusal_fallback || clean_mode_enabled()) {
        mark_for_removal(dir);
        run.marked = true;
      }
      reclaim_leftovers(base, nullptr);
      prune_note_base(base, nullptr);  // pruning
      std::free(base);
    }
  }

  env_set("QIR_TEMP", dir);
  setup_library_path(dir);
  return dir;
}
