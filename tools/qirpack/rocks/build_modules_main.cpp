// qirpack_build_modules: the build's own use of qirpack's native builder, which makes the
// shipped modules from their sources' rockspecs as --build-native makes a rock's.
//
//   qirpack_build_modules --cc COMPILER --lua-include DIR --lua-library FILE --out DIR
//                         [--rockspec FILE] [--expect ENTRY]... [--depfile FILE] SOURCE
//
// Builds SOURCE (a folder, archive or rockspec, as for --build-native; with --rockspec,
// the folder that rockspec's paths start from) into DIR, each module under its archive
// name. --expect names every entry the build must give: one more or one less is an
// error, so that the component list and the rockspec cannot drift apart. --depfile
// writes the files the build read, for the build system (its target: the first entry).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/rocks/rock_build.h"
#include "tools/qirpack/rocks/rock_source.h"

namespace fs = std::filesystem;

namespace {

const char* lookup(const char* name) { return std::getenv(name); }

std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path_utf8(path)) {
    if (c == ' ' || c == '#' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "qirpack_build_modules: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cc, include, library, out, rockspec_file, depfile, source;
  std::vector<std::string> expected;
  for (int i = 1; i < argc; i++) {
    std::string arg = argv[i];
    auto value = [&](std::string* into) {
      if (i + 1 >= argc) return false;
      *into = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--cc") {
      ok = value(&cc);
    } else if (arg == "--lua-include") {
      ok = value(&include);
    } else if (arg == "--lua-library") {
      ok = value(&library);
    } else if (arg == "--out") {
      ok = value(&out);
    } else if (arg == "--rockspec") {
      ok = value(&rockspec_file);
    } else if (arg == "--depfile") {
      ok = value(&depfile);
    } else if (arg == "--expect") {
      expected.emplace_back();
      ok = value(&expected.back());
    } else if (source.empty() && !arg.starts_with("--")) {
      source = arg;
    } else {
      ok = false;
    }
    if (!ok) return fail("usage: see the head of tools/qirpack/rocks/build_modules_main.cpp (at " + arg + ")");
  }
  if (cc.empty() || include.empty() || library.empty() || out.empty() || source.empty())
    return fail("--cc, --lua-include, --lua-library, --out and SOURCE are needed");

  std::string err;
  rock_build_setup setup;
  setup.env = lookup;
  setup.lua_include = fs::u8path(include);
  setup.lua_library = fs::u8path(library);
  if (find_mingw_toolchain(cc, &setup.toolchain, &err) != 0) return fail(err);
  rock_source rock;
  int rc = rockspec_file.empty() ? open_rock_source(source, &rock, &err)
                                 : open_rock_with_rockspec(fs::u8path(rockspec_file), fs::u8path(source), &rock, &err);
  std::vector<rock_output> outputs = rock_outputs(rock, fs::u8path(out));
  if (rc == 0) {
    std::set<std::string> built, wanted(expected.begin(), expected.end());
    for (const rock_output& o : outputs) built.insert(o.entry);
    if (!expected.empty() && built != wanted) {
      std::string gives, named;
      for (const std::string& e : built) gives += " " + e;
      for (const std::string& e : wanted) named += " " + e;
      err = "rockspec " + path_utf8(rock.rockspec_file) + " gives" + gives + "; the component list names" + named;
      rc = -1;
    }
  }
  int runs = 0;
  if (rc == 0) rc = build_rock(rock, setup, fs::u8path(out), &runs, &err);
  std::string key;
  rock_inputs inputs;
  if (rc == 0 && !depfile.empty()) rc = rock_build_key(rock, setup, &key, &inputs, &err);
  if (rc == 0 && !depfile.empty() && !outputs.empty()) {
    std::string text = depfile_path(outputs[0].file) + ":";
    for (const fs::path& file : inputs.files) text += " \\\n  " + depfile_path(file);
    text += "\n";
    std::error_code ec;
    fs::create_directories(fs::u8path(depfile).parent_path(), ec);
    rc = write_whole_file(fs::u8path(depfile), text, &err);
  }
  close_rock_source(&rock);
  if (rc != 0) return fail(err);
  std::printf("qirpack_build_modules: %s %s: %zu files in %s (%d compiler runs)\n", rock.spec.package.c_str(),
              rock.spec.version.c_str(), outputs.size(), out.c_str(), runs);
  return 0;
}
