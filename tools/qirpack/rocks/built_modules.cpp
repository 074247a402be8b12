/*
 * Carries out --build-native at packing time. It checks the toolchain, the shipped Lua headers and
 * import library, the cache folder and the launcher's lua54.dll, then opens each source in turn,
 * gets its modules through cached_rock_build and appends them to entries. Entries already present
 * keep precedence, two sources giving the same name is an error, and report gathers one line per
 * rock plus one per native module. rc stops the loop at the first failure and is what the function
 * returns.
 */
#include "tools/qirpack/rocks/built_modules.h"

#include <cstdlib>
#include <set>
#include <system_error>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/image/launcher_payload.h"
#include "tools/qirpack/modules/shipped_modules.h"
#include "tools/qirpack/rocks/build_cache.h"
#include "tools/qirpack/rocks/rock_source.h"

namespace fs = std::filesystem;

namespace {

// Adapts environment_utf8 to the rock_env_lookup that the setup and native_cache_dir take.
const char* lookup(const char* name) { return environment_utf8(name); }

// A module built for the host loads only where its lua54.dll is: the launcher packed with
// (for a .qir archive, the one beside qirpack) must carry it. 0, or -1 with a message.
int check_launcher_lua(const fs::path& launcher, std::string* err) {
  // No launcher there: packing says so, and a .qir archive needs none.
  if (kind_of_path(launcher) == path_missing) return 0;
  // The whole launcher is read so that its payload's file list can be searched.
  std::vector<uint8_t> image;
  if (read_whole_file(launcher, &image, err) != 0) return -1;
  std::vector<launcher_payload_file> files;
  if (read_launcher_payload(image, &files, err) != 0) {
    *err = "launcher " + path_utf8(launcher) + ": " + *err;
    return -1;
  }
  // Names are compared case-folded, so "LUA54.DLL" also counts.
  for (const launcher_payload_file& f : files)
    if (fold_name_case(f.name) == "lua54.dll") return 0;
  *err = "launcher " + path_utf8(launcher) +
         " carries no lua54.dll, which the modules that --build-native makes import: pack with a launcher of the "
         "reference host";
  return -1;
}

// For example (1, "compiler run", "compiler runs") gives "1 compiler run"; 0 and 2 take the
// plural.
std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int add_built_modules(const std::vector<std::string>& sources, const fs::path& launcher,
                      std::vector<input_entry>* entries, built_report* report, std::string* err) {
  // Returns before any toolchain or cache is required, so packing without --build-native needs
  // neither.
  if (sources.empty()) return 0;
  rock_build_setup setup;
  setup.env = lookup;
  // An empty compiler name has find_mingw_toolchain search for one itself.
  if (find_mingw_toolchain("", &setup.toolchain, err) != 0) return -1;
  fs::path shipped = shipped_modules_dir();
  setup.lua_include = shipped / "include";
  setup.lua_library = shipped / "lib" / "liblua54.dll.a";
  std::error_code ec;
  // An empty shipped path changes the message to say that this qirpack has no share/qir/lua/5.4.
  if (shipped.empty() || !fs::is_regular_file(setup.lua_include / "lua.h", ec) ||
      !fs::is_regular_file(setup.lua_library, ec)) {
    *err = "--build-native needs the host's Lua headers and lua54.dll's import library, which qirpack installs in "
           "share/qir/lua/5.4 (include/, lib/liblua54.dll.a): " +
           (shipped.empty() ? std::string("this qirpack has no share/qir/lua/5.4") : "not in " + path_utf8(shipped)) +
           "; reinstall qirpack";
    return -1;
  }
  fs::path cache = native_cache_dir(lookup);
  if (cache.empty()) {
    *err = "--build-native keeps what it builds in a cache of the user's, and neither XDG_CACHE_HOME nor HOME "
           "(LOCALAPPDATA on Windows) names a folder for it";
    return -1;
  }
  // A failure here sets rc, so the loop never starts and -1 is returned with the launcher's
  // message.
  int rc = check_launcher_lua(launcher, err);
  std::set<std::string> present;
  // Names already in entries, case-folded, so a built module with the same name yields to the
  // given file.
  for (const input_entry& e : *entries) present.insert(fold_name_case(e.name));
  std::set<std::string> built;
  for (size_t i = 0; rc == 0 && i < sources.size(); i++) {
    rock_source source;
    // A failed open skips the build, but close_rock_source below still runs on the source.
    rc = open_rock_source(sources[i], &source, err);
    std::vector<rock_output> outputs;
    bool from_cache = false;
    int runs = 0;
    if (rc == 0) rc = cached_rock_build(source, setup, cache, &outputs, &from_cache, &runs, err);
    if (rc == 0) {
      report->compiler_runs += runs;
      size_t natives = 0;
      std::vector<std::string> module_lines;
      for (const rock_output& o : outputs) {
        std::string folded = fold_name_case(o.entry);
        // The duplicate check comes before the present check, so two sources giving one name fail
        // even when a given file would have won.
        if (!built.insert(folded).second) {
          *err = "--build-native " + sources[i] + ": " + o.entry + " is built by another --build-native too";
          rc = -1;
          break;
        }
        // Natives are counted before present entries are skipped, so the summary tells what the
        // rock built, not what was added.
        if (o.native) natives++;
        if (present.count(folded)) continue;  // a given file wins
        entries->push_back(input_entry{o.entry, o.file, false, {}, "built"});
        if (o.native) {
          report->native.push_back(o.entry);
          module_lines.push_back("native module " + o.entry + ": built by qirpack, " + path_utf8(o.file));
        }
      }
      // On a cache hit runs is 0, and the line says where the modules came from instead.
      std::string how = from_cache
                            ? "taken from the cache of built modules"
                            : "compiled (" + count_of(static_cast<size_t>(runs), "compiler run", "compiler runs") + ")";
      report->lines.push_back("built " + source.spec.package + " " + source.spec.version + " (" + sources[i] +
                              "): " + count_of(natives, "native module", "native modules") + ", " +
                              count_of(outputs.size() - natives, "Lua module", "Lua modules") + ", " + how);
      report->lines.insert(report->lines.end(), module_lines.begin(), module_lines.end());
    }
    // Closed on every pass, whether the pass succeeded or failed.
    close_rock_source(&source);
  }
  return rc;
}
