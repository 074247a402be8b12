/*
 * Gives a rock's built modules from a per-user cache keyed by rock_build_key, or builds them. A
 * build goes into a freshly made ".building-" folder under the cache and is renamed to the key's
 * folder only after build_rock succeeds, so a key folder appears all at once; a failed build
 * removes its folder. native_cache_dir picks the cache root from the environment through the
 * lookup it is given.
 */
#include "tools/qirpack/rocks/build_cache.h"

#include <chrono>
#include <system_error>

#include "tools/qirpack/files/file_io.h"

namespace fs = std::filesystem;

namespace {

// True only when every output is a regular file; a filesystem error counts as missing, and an
// empty list counts as complete.
bool complete(const std::vector<rock_output>& outputs) {
  std::error_code ec;
  for (const rock_output& o : outputs)
    if (!fs::is_regular_file(o.file, ec)) return false;
  return true;
}

}  // namespace

fs::path native_cache_dir(rock_env_lookup env) {
  const char* own = env("QIRPACK_CACHE");
  // QIRPACK_CACHE wins over every other variable; an empty value counts as unset.
  if (own && *own) return fs::u8path(own) / "native";
#ifdef _WIN32
  const char* base = env("LOCALAPPDATA");
  if (base && *base) return fs::u8path(base) / "qirpack" / "native";
#else
  const char* base = env("XDG_CACHE_HOME");
  // XDG_CACHE_HOME counts only when it is an absolute path (starts with '/'); otherwise HOME is
  // tried.
  if (base && *base == '/') return fs::u8path(base) / "qirpack" / "native";
  const char* home = env("HOME");
  if (home && *home) return fs::u8path(home) / ".cache" / "qirpack" / "native";
#endif
  // An empty path means no cache; the caller must check for it.
  return fs::path();
}

int cached_rock_build(const rock_source& source, const rock_build_setup& setup, const fs::path& cache,
                      std::vector<rock_output>* outputs, bool* from_cache, int* compiler_runs, std::string* err) {
  *from_cache = false;
  if (check_rock(source, setup, err) != 0) return -1;
  std::string key;
  rock_inputs inputs;
  if (rock_build_key(source, setup, &key, &inputs, err) != 0) return -1;
  fs::path entry = cache / key;
  *outputs = rock_outputs(source, entry);
  // A hit requires every expected output file, so an entry with a file removed is rebuilt.
  if (complete(*outputs)) {
    *from_cache = true;
    return 0;
  }
  std::error_code ec;
  fs::create_directories(cache, ec);
  fs::path building;
  // At most 100 tries at a name made from the key's first 12 characters and a steady_clock count.
  // create_directory reports false for a folder that already exists, so two runs never share one.
  for (int attempt = 0; attempt < 100 && building.empty(); attempt++) {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path candidate = cache / (".building-" + key.substr(0, 12) + "-" + std::to_string(stamp));
    if (fs::create_directory(candidate, ec)) building = candidate;
  }
  if (building.empty()) {
    *err = "cannot make a folder in the cache of built modules " + path_utf8(cache) +
           (ec ? ": " + ec.message() : std::string());
    return -1;
  }
  if (build_rock(source, setup, building, compiler_runs, err) != 0) {
    fs::remove_all(building, ec);
    return -1;
  }
  // A damaged entry (a file of it removed) is made anew; one that another qirpack
  // finished meanwhile is taken as it is.
  if (fs::exists(entry, ec) && !complete(*outputs)) fs::remove_all(entry, ec);
  fs::rename(building, entry, ec);
  // When the rename fails the build folder is dropped, and the call still succeeds if the entry is
  // complete, for example because another run finished it.
  if (ec) {
    fs::remove_all(building, ec);
    if (!complete(*outputs)) {
      *err = "cannot store the built modules in " + path_utf8(entry);
      return -1;
    }
  }
  return 0;
}
