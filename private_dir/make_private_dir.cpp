// Choosing the private directory: a preset one, the cache directory, or a directory of
// this process's own under the user's base directory.
#include "private_dir/make_private_dir.h"

#include "environment/env_store.h"
#include "private_dir/cache_mode.h"
#include "private_dir/cache_root.h"
#include "private_dir/dir_security.h"
#include "private_dir/installed_runtime.h"
#include "private_dir/narrow_check.h"
#include "private_dir/prune.h"
#include "private_dir/reclaim.h"
#include "private_dir/run_record.h"
#include "trace/trace.h"
#include "win/path_join.h"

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

const char* nonempty(const char* value) { return value && *value ? value : nullptr; }

// "qir-" and every byte of the user name as two lower-case hex digits: the name may hold
// any byte of the code page, and the base's name must be usable as a file name.
char* base_dir_name() {
  const char* name = nonempty(env_get("USER"));
  if (!name) name = nonempty(env_get("USERNAME"));
  if (!name) name = "SYSTEM";
  // A name the code page cannot spell would come out with "?" in it, and users whose
  // names differ there would share a tag: take its exact UTF-8 bytes instead.
  char* exact = narrow_lost_value(name);
  if (exact) name = exact;
  size_t len = std::strlen(name);
  constexpr char prefix[] = "qir-";
  constexpr size_t prefix_len = sizeof prefix - 1;
  char* base_name = static_cast<char*>(std::malloc(prefix_len + 2 * len + 1));
  if (!base_name) {
    std::free(exact);
    return nullptr;
  }
  std::memcpy(base_name, prefix, prefix_len);
  char* tag = base_name + prefix_len;
  for (size_t i = 0; i < len; i++) std::snprintf(tag + 2 * i, 3, "%02x", static_cast<unsigned char>(name[i]));
  tag[2 * len] = '\0';
  std::free(exact);
  return base_name;
}

// True when value names the place the user gave. False, with a message, when it is a
// path the code page cannot spell: the narrow form names another place or none, and
// going on to the next candidate would put the directory somewhere the user did not ask
// for, often the shared WinDir\temp.
bool narrow_value_usable(const char* argv0, const char* variable, const char* value) {
  char* exact = narrow_lost_value(value);
  if (!exact) return true;
  narrow_report(argv0, variable, exact);
  std::free(exact);
  return false;
}

enum class dir_verdict { writable, missing, not_a_directory, not_writable };

// What path is to the narrow calls. The runtime's status query rejects a trailing
// separator (a drive root excepted): one is accepted by looking at the path without it.
dir_verdict look_at_dir(const char* path) {
  size_t len = std::strlen(path);
  char* trimmed = strdup(path);
  if (!trimmed) return dir_verdict::missing;
  bool drive_root = len == 3 && path[1] == ':';
  if (len > 1 && !drive_root && ends_in_separator(path)) trimmed[len - 1] = '\0';

  struct _stat64 st;
  dir_verdict verdict = dir_verdict::writable;
  if (_stat64(trimmed, &st) != 0)
    verdict = dir_verdict::missing;
  else if ((st.st_mode & 0xF000) != 0x4000)
    verdict = dir_verdict::not_a_directory;
  else if (_access(trimmed, 2) != 0)
    verdict = dir_verdict::not_writable;
  std::free(trimmed);
  return verdict;
}

const char* verdict_text(dir_verdict verdict) {
  switch (verdict) {
    case dir_verdict::writable:
      return "taken";
    case dir_verdict::missing:
      return "refused: no such directory";
    case dir_verdict::not_a_directory:
      return "refused: not a directory";
    case dir_verdict::not_writable:
      break;
  }
  return "refused: not writable";
}

// Whether the candidate value of variable, which look_at_dir found to be verdict, is the
// temp root. False when it is not a writable directory, and false with *stop, after a
// message, when the narrow calls cannot reach it (a path longer than they take): going
// on to the next candidate would put the directory somewhere the user did not ask for,
// often the shared WinDir\temp.
bool judge_root(const char* argv0, const char* variable, const char* value, dir_verdict verdict, bool* stop) {
  if (verdict == dir_verdict::missing && narrow_out_of_reach(value)) {
    trace("temp root %s=%s: refused: longer than the narrow calls take", variable, value);
    long_path_report(argv0, variable, value);
    *stop = true;
    return false;
  }
  trace("temp root %s=%s: %s", variable, value, verdict_text(verdict));
  return verdict == dir_verdict::writable;
}

bool takes_root(const char* argv0, const char* variable, const char* value, bool* stop) {
  return judge_root(argv0, variable, value, look_at_dir(value), stop);
}

// The first candidate that is a writable directory, or nullptr. A value composed from
// WinDir is returned in storage of its own, which lives until the process exits.
const char* find_temp_root(const char* argv0) {
  bool stop = false;
  for (const char* variable : temp_root_variables) {
    const char* value = nonempty(env_get(variable));
    // QIR_TMPDIR is the launcher's copy of QIR_GLOBAL_TMPDIR, when that is set.
    const char* given_as = std::strcmp(variable, "QIR_TMPDIR") == 0 && env_get("QIR_GLOBAL_TMPDIR")
                               ? "QIR_GLOBAL_TMPDIR"
                               : variable;
    if (!value) {
      trace("temp root %s: not set", given_as);
      continue;
    }
    if (!narrow_value_usable(argv0, given_as, value)) return nullptr;
    if (takes_root(argv0, given_as, value, &stop)) return value;
    if (stop) return nullptr;
  }
  if (const char* windir = nonempty(env_get("WinDir"))) {
    if (!narrow_value_usable(argv0, "WinDir", windir)) return nullptr;
    if (char* composed = path_join(windir, "temp")) {
      if (takes_root(argv0, "WinDir\\temp", composed, &stop)) return composed;
      std::free(composed);
      if (stop) return nullptr;
    }
  } else {
    trace("temp root WinDir: not set");
  }
  for (const char* root : fixed_temp_roots) {
    dir_verdict verdict = look_at_dir(root);
    trace("temp root %s: %s", root, verdict_text(verdict));
    if (verdict == dir_verdict::writable) return root;
  }
  trace("temp root: none qualifies");
  return nullptr;
}

// The temp root by the usual rule, looked for once: {TEMP} of a configured root and the
// fall-back from one share it. nullptr when none qualifies.
const char* usual_temp_root(const char* argv0) {
  static bool looked = false;
  static const char* root = nullptr;
  if (!looked) root = find_temp_root(argv0);
  looked = true;
  return root;
}

// The offset in root where its folders that may be made begin: behind "C:\", or behind
// "\\server\share\" (a server and a share are not folders to make).
size_t first_folder_at(const char* root) {
  size_t at = 0;
  if (root[0] && root[1] == ':') return 3;
  for (int separators = 0; root[at] && separators < 4; at++)
    if (root[at] == '\\' || root[at] == '/') separators++;
  return at;
}

// Creates the folders of root that are missing, each owner-only, from the first that is
// missing down to root itself. False, with the reason traced, when one cannot be made.
bool make_root_folders(const char* label, const char* root) {
  char* prefix = strdup(root);
  if (!prefix) return false;
  size_t length = std::strlen(root);
  bool made = true;
  for (size_t at = first_folder_at(root); made && at <= length; at++) {
    if (at < length && root[at] != '\\' && root[at] != '/') continue;
    if (at > 0 && (root[at - 1] == '\\' || root[at - 1] == '/')) continue;  // an empty component
    prefix[at] = '\0';
    if (look_at_dir(prefix) == dir_verdict::missing) {
      made = create_private_dir(prefix) == 0 || errno == EEXIST;
      if (made)
        trace("cache root folder %s (%s): created owner-only", prefix, label);
      else
        trace("cache root folder %s (%s): cannot be created (errno %d)", prefix, label, errno);
    }
    prefix[at] = root[at];
  }
  std::free(prefix);
  return made;
}

// Whether the root a policy or the launcher's record names is the temp root: its missing
// folders are made first. As takes_root for the rest.
bool takes_configured_root(const char* argv0, const char* label, const char* root, bool* stop) {
  dir_verdict verdict = look_at_dir(root);
  if (verdict == dir_verdict::missing && !narrow_out_of_reach(root) && make_root_folders(label, root))
    verdict = look_at_dir(root);
  return judge_root(argv0, label, root, verdict, stop);
}

// The temp root: the one that QIR_GLOBAL_TMPDIR gives (or an inherited QIR_TMPDIR) by
// the usual rule, else the one a machine policy or the launcher's record names, else the
// usual rule's. A configured root that cannot be used gives way to the usual rule, the
// trace says why; one that the narrow calls cannot reach stops the run as the usual
// candidates do. nullptr when no root qualifies (or after such a message).
const char* choose_temp_root(const char* argv0) {
  if (nonempty(env_get("QIR_TMPDIR"))) {
    trace("cache root: %s given, no policy or packed root looked for",
          env_get("QIR_GLOBAL_TMPDIR") ? "QIR_GLOBAL_TMPDIR" : "QIR_TMPDIR");
    return usual_temp_root(argv0);
  }
  const char* label = nullptr;
  bool stop = false;
  char* configured = configured_cache_root(argv0, usual_temp_root, &label, &stop);
  if (!stop && configured && takes_configured_root(argv0, label, configured, &stop)) return configured;
  std::free(configured);
  if (stop) return nullptr;
  if (label) trace("cache root (%s): not used, the usual temp root instead", label);
  return usual_temp_root(argv0);
}

// The user's base directory, "<temp root>\qir-<tag>" (newly allocated), or nullptr
// when no temp root qualifies. The root's own separator, as in "\", is the only one:
// "\\qir-..." would name a network share.
char* base_dir_path(const char* argv0) {
  char* name = base_dir_name();
  if (!name) return nullptr;
  const char* root = choose_temp_root(argv0);
  char* base = root ? path_join(root, name) : nullptr;
  std::free(name);
  return base;
}

// A per-process directory goes after the run, whatever way led to it: the clean-mode
// flag follows it, and the interpreter is told so.
void take_per_process_dir(private_dir_run& run) {
  env_set("QIR_CLEAN", "1");
  run.clean_flag = 1;
  run.per_process = true;
}

// temp-<pid>, or temp-<pid>-<n> for the first n whose name is free, created in base.
// The last name tried when creation fails otherwise (the launch sequence's own creation
// reports that failure), or nullptr without memory.
char* make_per_process_dir(const char* base) {
  // Only this user can add entries to the base: a name that is taken was left by an
  // earlier process, and the next one is tried.
  unsigned pid = static_cast<unsigned>(_getpid());
  char name[32];
  std::snprintf(name, sizeof name, "temp-%u", pid);
  char* dir = path_join(base, name);
  for (unsigned retry = 1; dir && create_private_dir(dir) != 0 && errno == EEXIST; retry++) {
    std::free(dir);
    std::snprintf(name, sizeof name, "temp-%u-%u", pid, retry);
    dir = path_join(base, name);
  }
  return dir;
}

// False, with a message, when the launcher's own path loses characters in the code
// page: such a path names no file or another one, so that neither the archive nor the
// cache name could be found from it.
bool program_path_usable(const char* argv0) {
  char* exact = narrow_lost_module_path();
  if (!exact) return true;
  narrow_report(argv0, "the program's path", exact);
  std::free(exact);
  return false;
}

// QIR_HEAL=1 tells the interpreter that it may write anew a file of its own in the
// private directory that it finds damaged (its native modules); absent otherwise, an
// inherited value included.
void publish_heal_permission() {
  if (private_dir_may_heal())
    env_set("QIR_HEAL", "1");
  else
    env_unset("QIR_HEAL");
}

// QIR_TEMP named the directory: used as it is, nothing else looked at.
char* use_preset_dir(const char* argv0, const char* preset, private_dir_run& run) {
  if (!narrow_value_usable(argv0, "QIR_GLOBAL_TEMP", preset)) return nullptr;
  run.preset = true;
  trace("private directory %s (QIR_GLOBAL_TEMP, used as it is)", preset);
  setup_library_path(preset);
  publish_heal_permission();
  return strdup(preset);
}

// An installed runtime beside the keyed file, complete and trusted: used as it is, and
// nothing is written; nullptr to go on by the other rules.
char* use_installed_runtime(char** argv, const payload_record* payload, private_dir_run& run) {
  char* dir = find_installed_runtime(argv, payload);
  if (!dir) return nullptr;
  run.installed = true;
  trace("private directory %s (installed runtime, used read-only)", dir);
  env_set("QIR_TEMP", dir);
  env_set("QIR_INSTALLED", "1");
  setup_library_path(dir);
  publish_heal_permission();
  return dir;
}

// The base was refused (another account made it or may write into it) or could not be
// made: a directory of this run's own beside it, removed after the run. When that
// cannot be made either beside a base that could not be made, the base itself, whose
// creation the launch sequence tries again and reports: the directory that failed.
// Takes base.
char* dir_beside_refused_base(char* base, trust_result base_trust, private_dir_run& run) {
  if (base_trust != trust_not_created) report_refusal(base, base_trust);
  // Beside the base, where no later run looks for marks: it gets none.
  bool created = false;
  char* dir = create_fallback_dir(base, &created);
  if (dir && !created && base_trust == trust_not_created) {
    trace("directory %s: cannot be created either", dir);
    std::free(dir);
    return base;
  }
  if (dir) prune_note_refused_base(base, dir);  // pruning
  std::free(base);
  if (!dir) return nullptr;
  take_per_process_dir(run);
  return dir;
}

// The cache directory in the trusted base, or nullptr for a per-process directory:
// clean mode, no cache name, or a cache directory that is refused.
char* cache_dir_in(char** argv, const char* base, private_dir_run& run) {
  char* dir = choose_cache_dir(argv, base);
  if (!dir) return nullptr;
  trust_result cache_trust = hold_private_dir(dir);
  if (cache_trust == trust_ok || cache_trust == trust_not_created) {
    run.cache = true;
    return dir;
  }
  report_refusal(dir, cache_trust);
  std::free(dir);
  return nullptr;
}

// In the trusted base: the cache directory, else a per-process directory, marked for
// removal when it goes after the run. Takes base.
char* dir_in_trusted_base(char** argv, char* base, private_dir_run& run) {
  if (char* dir = cache_dir_in(argv, base, run)) {
    run.reclaim_base = base;     // a warm start reads no directory: reclaim after a cold one
    prune_note_base(base, dir);  // pruning
    return dir;
  }
  char* dir = make_per_process_dir(base);
  if (dir) {
    take_per_process_dir(run);
    // Removed after the run, by this run or, should it be killed, by a later one.
    mark_for_removal(dir);
    run.marked = true;
    reclaim_leftovers(base, nullptr);
    prune_note_base(base, nullptr);  // pruning
  }
  std::free(base);
  return dir;
}

}  // namespace

bool is_writable_dir(const char* path) { return look_at_dir(path) == dir_verdict::writable; }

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

char* make_private_dir(char** argv, const payload_record* payload) {
  const char* argv0 = argv && argv[0] ? argv[0] : "qirl";
  // The launcher's own path first, before anything is made.
  if (!program_path_usable(argv0)) return nullptr;
  private_dir_run& run = this_run_for_update();
  env_unset("QIR_INSTALLED");  // set again only for an installed runtime of this run's own
  if (const char* preset = nonempty(env_get("QIR_TEMP"))) return use_preset_dir(argv0, preset, run);
  if (payload && argv && argv[0])
    if (char* dir = use_installed_runtime(argv, payload, run)) return dir;

  char* base = base_dir_path(argv0);
  if (!base) return nullptr;
  // Another account may have made the base or the cache directory first, or may be
  // able to write into it: such a directory is refused, and this run goes on from a
  // directory of its own that it removes afterwards.
  trust_result base_trust = hold_private_dir(base);
  char* dir = base_trust == trust_ok ? dir_in_trusted_base(argv, base, run)
                                     : dir_beside_refused_base(base, base_trust, run);
  if (!dir) return nullptr;
  trace("private directory %s (%s)", dir,
        run.cache         ? "cache"
        : run.per_process ? "per-process, removed after the run"
                          : "its base: not made");
  env_set("QIR_TEMP", dir);
  setup_library_path(dir);
  publish_heal_permission();
  return dir;
}
