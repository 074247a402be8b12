/*
 * Turns a rockspec's C modules into concrete build inputs, checks them, derives a build key, and
 * runs the MinGW compile and link steps. resolve_modules substitutes $(NAME) variables, makes each
 * source a checked path under the rock's root, and appends the external dependencies' folders.
 * check_rock, rock_build_key and build_rock each call resolve_modules on their own, and build_rock
 * runs check_rock first. The key digests the toolchain, flags, module descriptions and the bytes
 * of every input file in a fixed order. build_rock compiles each source into a scratch folder,
 * links each module into dest, removes the scratch folder, then copies the Lua modules.
 */
#include "tools/qirpack/rocks/rock_build.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "host/native_names.h"
#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/run_program.h"
#include "tools/qirpack/rocks/content_digest.h"

namespace fs = std::filesystem;

namespace {

// The flags of the shipped modules' build: a Release C build of the Windows tree, as a
// module of the host's Lua linked statically against the compiler's own runtime.
const char* const compile_flags[] = {"-O3", "-DNDEBUG", "-w", "-std=gnu99", "-DLUA_BUILD_AS_DLL"};
const char* const link_flags[] = {"-O3", "-DNDEBUG", "-static", "-static-libgcc", "-static-libstdc++", "-s", "-shared"};
// No time stamp in the image: the same sources give the same bytes, and so the same
// packed file, on any machine and at any time.
const char* const image_version = "-Wl,--major-image-version,0,--minor-image-version,0,--no-insert-timestamp";
// The Windows libraries every program of the tree may use; a module imports only those
// whose functions it calls.
const char* const system_libraries[] = {"-lkernel32", "-luser32",   "-lgdi32", "-lwinspool", "-lshell32",
                                        "-lole32",    "-loleaut32", "-luuid",  "-lcomdlg32", "-ladvapi32"};

// ".c" is listed too, so c_files_under gathers sources as well as headers when it lists a rock's
// inputs for the key.
const char* const header_extensions[] = {".h", ".hh", ".hpp", ".inc", ".def", ".c"};

// A rock_c_module after resolution: sources are checked paths under the root, defines and
// libraries have their $(NAME) variables replaced, and folders are absolute or joined to the root,
// with the external dependencies' folders after the module's own.
struct resolved_module {
  std::string name;
  std::vector<fs::path> sources;
  std::vector<std::string> defines;
  std::vector<fs::path> incdirs;
  std::vector<fs::path> libdirs;
  std::vector<std::string> libraries;
};

// A path of the rockspec: inside the root, relative, without "..", not an option.
int rock_path(const rock_source& source, const std::string& text, const char* what, fs::path* out, std::string* err) {
  fs::path relative = fs::u8path(text);
  // Each path component is tested on its own, so "a/../../b" is refused even though its text never
  // starts with "..".
  bool escapes = std::any_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
  // text.empty() is tested before text.front() is read. A leading '-' is refused along with
  // absolute paths, root names and ".." parts.
  if (text.empty() || relative.is_absolute() || relative.has_root_name() || escapes || text.front() == '-') {
    *err = "rockspec " + path_utf8(source.rockspec_file) + ": the " + what + " " + text +
           " is not a path inside the source";
    return -1;
  }
  *out = source.root / relative;
  std::error_code ec;
  // is_regular_file follows links, and an error in ec counts as "not a file", so a missing or
  // unreadable entry gives the second message.
  if (!fs::is_regular_file(*out, ec)) {
    *err = "rockspec " + path_utf8(source.rockspec_file) + ": the " + what + " " + text + " is not in " +
           path_utf8(source.root);
    return -1;
  }
  return 0;
}

// The folders an external dependency's variables name.
struct external_dirs {
  std::string name;
  std::string incdir, libdir;
};

// Reads NAME_DIR, NAME_INCDIR and NAME_LIBDIR through setup.env for each external dependency. An
// explicit _INCDIR or _LIBDIR wins over the one derived from _DIR: FOO_DIR=/x alone gives
// /x/include and /x/lib. With a null env every value is empty, so any external dependency fails.
int external_folders(const rock_source& source, const rock_build_setup& setup, std::vector<external_dirs>* out,
                     std::string* err) {
  for (const std::string& name : source.spec.external_dependencies) {
    auto value = [&](const char* suffix) -> std::string {
      const char* v = setup.env ? setup.env((name + suffix).c_str()) : nullptr;
      return v ? v : "";
    };
    std::string dir = value("_DIR"), incdir = value("_INCDIR"), libdir = value("_LIBDIR");
    if (incdir.empty() && !dir.empty()) incdir = path_utf8(fs::u8path(dir) / "include");
    if (libdir.empty() && !dir.empty()) libdir = path_utf8(fs::u8path(dir) / "lib");
    if (incdir.empty() || libdir.empty()) {
      *err = "rock " + source.spec.package + " needs the external library " + name +
             ", whose Linux build cannot go into a Windows DLL: build it for Windows x64 with MinGW-w64 and give its "
             "folder as " +
             name + "_DIR=DIR (DIR/include, DIR/lib), or " + name + "_INCDIR and " + name +
             "_LIBDIR, in qirpack's environment";
      return -1;
    }
    // Dependencies are kept in the rockspec's order, which fixes their order on the command lines
    // and in the key.
    out->push_back(external_dirs{name, incdir, libdir});
  }
  return 0;
}

// text with each $(NAME) replaced by its value. 0, or -1 naming a variable that has none.
int substitute(const std::string& text, const std::vector<std::pair<std::string, std::string>>& vars,
               const rock_source& source, std::string* out, std::string* err) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "$(") != 0) {
      out->push_back(text[i++]);
      continue;
    }
    size_t close = text.find(')', i);
    // When there is no ')', name is the rest of the text, only so the message can show it.
    std::string name = text.substr(i + 2, close == std::string::npos ? std::string::npos : close - i - 2);
    auto found = std::find_if(vars.begin(), vars.end(), [&](const auto& v) { return v.first == name; });
    if (close == std::string::npos || found == vars.end()) {
      *err = "rockspec " + path_utf8(source.rockspec_file) + " names $(" + name +
             "), which qirpack does not set (it sets LUA_INCDIR, LUA_LIBDIR and an external dependency's "
             "NAME_DIR, NAME_INCDIR and NAME_LIBDIR)";
      return -1;
    }
    *out += found->second;
    // Scanning resumes after ')', and an inserted value is not scanned again, so a "$(" inside a
    // value stays literal.
    i = close + 1;
  }
  return 0;
}

int resolve_modules(const rock_source& source, const rock_build_setup& setup, std::vector<resolved_module>* out,
                    std::string* err) {
  std::vector<external_dirs> externals;
  // Externals are looked up only when there are C modules, so a Lua-only rock builds without its
  // dependencies' folders.
  if (!source.spec.c_modules.empty() && external_folders(source, setup, &externals, err) != 0) return -1;
  // LUA_LIBDIR and LUA_BINDIR both name the folder of setup.lua_library.
  std::vector<std::pair<std::string, std::string>> vars{{"LUA_INCDIR", path_utf8(setup.lua_include)},
                                                        {"LUA_LIBDIR", path_utf8(setup.lua_library.parent_path())},
                                                        {"LUA_BINDIR", path_utf8(setup.lua_library.parent_path())}};
  for (const external_dirs& e : externals) {
    vars.push_back({e.name + "_INCDIR", e.incdir});
    vars.push_back({e.name + "_LIBDIR", e.libdir});
    // NAME_DIR is the parent of the include folder, even when only _INCDIR and _LIBDIR were set.
    vars.push_back({e.name + "_DIR", path_utf8(fs::u8path(e.incdir).parent_path())});
  }
  // A relative result is joined to the rock's root and an absolute one is kept; the folder's
  // existence is not checked here.
  auto folder = [&](const std::string& text, fs::path* dir) {
    std::string value;
    if (substitute(text, vars, source, &value, err) != 0) return -1;
    fs::path p = fs::u8path(value);
    *dir = p.is_absolute() ? p : source.root / p;
    return 0;
  };
  for (const rock_c_module& m : source.spec.c_modules) {
    resolved_module r;
    r.name = m.name;
    for (const std::string& s : m.sources) {
      fs::path file;
      if (rock_path(source, s, "source", &file, err) != 0) return -1;
      r.sources.push_back(file);
    }
    for (const std::string& d : m.defines) {
      std::string value;
      if (substitute(d, vars, source, &value, err) != 0) return -1;
      r.defines.push_back(value);
    }
    for (const std::string& d : m.incdirs) {
      // The slot is added first and filled in place. On an error the partly filled r is dropped
      // along with the -1.
      r.incdirs.emplace_back();
      if (folder(d, &r.incdirs.back()) != 0) return -1;
    }
    for (const std::string& d : m.libdirs) {
      r.libdirs.emplace_back();
      if (folder(d, &r.libdirs.back()) != 0) return -1;
    }
    for (const std::string& l : m.libraries) {
      std::string value;
      if (substitute(l, vars, source, &value, err) != 0) return -1;
      // The value becomes "-l" + value on the link line, so an empty name or one starting with '-'
      // is refused.
      if (value.empty() || value.front() == '-') {
        *err = "rockspec " + path_utf8(source.rockspec_file) + ": the library " + value + " is no library name";
        return -1;
      }
      r.libraries.push_back(value);
    }
    // The externals' folders follow the module's own. Since gcc searches -I and -L folders from
    // left to right, the rockspec's own folders are searched first.
    for (const external_dirs& e : externals) {
      r.incdirs.push_back(fs::u8path(e.incdir));
      r.libdirs.push_back(fs::u8path(e.libdir));
    }
    out->push_back(std::move(r));
  }
  return 0;
}

// Maps the dotted module name to an archive path, and uses the file's name only to choose the
// form: "a.b" from "src/a/b.lua" gives "a/b.lua", and from "src/a/b/init.lua" gives
// "a/b/init.lua".
std::string lua_entry(const rock_lua_module& m) {
  std::string path = m.name;
  std::replace(path.begin(), path.end(), '.', '/');
  bool init = m.file == "init.lua" || m.file.ends_with("/init.lua");
  return path + (init ? "/init.lua" : ".lua");
}

// Compares the extension exactly, case included, so "x.H" does not match ".h".
bool has_extension(const fs::path& file, const char* const* list, size_t count) {
  std::string ext = path_utf8(file.extension());
  for (size_t i = 0; i < count; i++)
    if (ext == list[i]) return true;
  return false;
}

// The C sources and headers under dir (a rock's tree or an include folder), sorted.
void c_files_under(const fs::path& dir, std::vector<fs::path>* out) {
  std::vector<fs::path> found;
  std::error_code ec;
  // A folder that cannot be opened, or an error mid-walk, ends the walk quietly and keeps what was
  // found so far.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Folders whose names start with "." are not descended into; the folder itself is skipped as
    // well.
    if (it->is_directory(ec) && path_utf8(it->path().filename()).starts_with(".")) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) &&
        has_extension(it->path(), header_extensions, sizeof header_extensions / sizeof *header_extensions))
      found.push_back(it->path());
  }
  // The sort makes the order independent of how the file system enumerates, so the key does not
  // change between machines.
  std::sort(found.begin(), found.end());
  out->insert(out->end(), found.begin(), found.end());
}

// The module's preferred address, from its archive name: distinct for distinct modules,
// as the linker's own choice from the output's path would be, but the same wherever the
// module is built (the system moves it anyway: the image is built with dynamic base).
std::string image_base_flag(const std::string& entry) {
  content_digest d;
  digest_start(&d);
  digest_text(&d, "image base", entry);
  // Takes the first four hex digits of the digest and keeps 15 bits, so slot is 0..0x7fff. For
  // digits "9abc", 0x9abc & 0x7fff = 0x1abc.
  unsigned long long slot = std::stoull(digest_hex(&d).substr(0, 4), nullptr, 16) & 0x7fff;
  char flag[64];
  // Each slot is 64 KiB above 0x200000000: slot 0x1abc gives 0x21abc0000, and the whole range is
  // 0x200000000 to 0x27fff0000.
  std::snprintf(flag, sizeof flag, "-Wl,--image-base,0x%llx", 0x200000000ull | (slot << 16));
  return flag;
}

// command must not be empty: command[0] is the program and the rest are its arguments. *runs grows
// only when the program was started, whatever its result. On failure the message holds how it
// ended, its output ending in a newline, and the command.
int run_step(const std::vector<std::string>& command, const std::string& what, int* runs, std::string* err) {
  program_status status;
  std::string output;
  std::vector<std::string> args(command.begin() + 1, command.end());
  if (run_program_output(command[0], args, &status, &output, err) != 0) return -1;
  ++*runs;
  if (status.exited && status.status == 0) return 0;
  std::string ended = status.exited ? "exit status " + std::to_string(status.status)
                                    : "ended by signal " + std::to_string(status.status);
  if (!output.empty() && output.back() != '\n') output += '\n';
  *err = what + " failed (" + ended + "):\n" + output + "command: " + command_text(command);
  return -1;
}

}  // namespace

int check_rock(const rock_source& source, const rock_build_setup& setup, std::string* err) {
  const rockspec& spec = source.spec;
  // "none" is accepted as well as "builtin"; such a rock still goes through the same module
  // checks.
  if (spec.build_type != "builtin" && spec.build_type != "none") {
    *err = "rockspec " + path_utf8(source.rockspec_file) + " has build type '" + spec.build_type +
           "': qirpack builds rocks of type builtin only. Build its modules for Windows x64 by other means (against "
           "the Lua headers and lib/liblua54.dll.a in qirpack's share/qir/lua/5.4) and give them with --cpath "
           "'DIR/?.dll' or as files";
    return -1;
  }
  std::vector<resolved_module> modules;
  // Modules are resolved only for the errors this reports; the result is discarded.
  if (resolve_modules(source, setup, &modules, err) != 0) return -1;
  for (const rock_lua_module& m : spec.lua_modules) {
    fs::path file;
    if (rock_path(source, m.file, "Lua module", &file, err) != 0) return -1;
  }
  return 0;
}

// Lists C modules first, then Lua modules, each in rockspec order. rock_build_key calls it with an
// empty dest only to get the entries.
std::vector<rock_output> rock_outputs(const rock_source& source, const fs::path& dest) {
  std::vector<rock_output> out;
  for (const rock_c_module& m : source.spec.c_modules) {
    std::string entry = native_module_entry(m.name);
    out.push_back(rock_output{entry, dest / fs::u8path(entry), true});
  }
  for (const rock_lua_module& m : source.spec.lua_modules) {
    std::string entry = lua_entry(m);
    out.push_back(rock_output{entry, dest / fs::u8path(entry), false});
  }
  return out;
}

int rock_build_key(const rock_source& source, const rock_build_setup& setup, std::string* key, rock_inputs* inputs,
                   std::string* err) {
  std::vector<resolved_module> modules;
  if (resolve_modules(source, setup, &modules, err) != 0) return -1;
  inputs->files.clear();
  content_digest d;
  digest_start(&d);
  digest_text(&d, "format", "qirpack native build 1");
  digest_text(&d, "toolchain", setup.toolchain.identity);
  // The host's Lua and the rockspec under names of their own: their folders differ from
  // one installation to another, and an archive is unpacked afresh at each pack.
  for (const char* header : {"lua.h", "luaconf.h", "lualib.h", "lauxlib.h"}) {
    inputs->files.push_back(setup.lua_include / header);
    if (digest_file(&d, std::string("lua header ") + header, inputs->files.back(), err) != 0) return -1;
  }
  inputs->files.push_back(setup.lua_library);
  if (digest_file(&d, "lua library", setup.lua_library, err) != 0) return -1;
  inputs->files.push_back(source.rockspec_file);
  if (digest_file(&d, "rockspec", source.rockspec_file, err) != 0) return -1;
  // own counts the fixed inputs (headers, library, rockspec), which were digested above under
  // fixed labels. Every file added after this point is digested in the final loop, labelled by
  // shown().
  size_t own = inputs->files.size();
  // A folder as the key holds it: inside the rock, relative to its root.
  auto shown = [&](const fs::path& dir) {
    std::string inside = path_utf8(dir.lexically_relative(source.root));
    // A folder inside the root shows as "rock:" plus its relative path; the root itself gives
    // "rock:.". A folder outside the root, or one with no relative form (empty result), keeps its
    // full path.
    return inside.empty() || inside.starts_with("..") ? path_utf8(dir) : "rock:" + inside;
  };
  // The tree is scanned only when there are C modules, so a Lua-only rock's file inputs are just
  // its Lua modules.
  if (!modules.empty()) c_files_under(source.root, &inputs->files);
  for (const rock_lua_module& m : source.spec.lua_modules) inputs->files.push_back(source.root / fs::u8path(m.file));
  for (const char* flag : compile_flags) digest_text(&d, "compile flag", flag);
  for (const char* flag : link_flags) digest_text(&d, "link flag", flag);
  digest_text(&d, "link flag", image_version);
  for (const resolved_module& m : modules) {
    digest_text(&d, "module", m.name);
    for (const fs::path& s : m.sources) digest_text(&d, "source", path_utf8(s.lexically_relative(source.root)));
    for (const std::string& s : m.defines) digest_text(&d, "define", s);
    for (const fs::path& s : m.incdirs) {
      digest_text(&d, "incdir", shown(s));
      // An include folder outside the tree: its headers are inputs too.
      if (!shown(s).starts_with("rock:")) c_files_under(s, &inputs->files);
    }
    for (const fs::path& s : m.libdirs) {
      digest_text(&d, "libdir", shown(s));
      for (const std::string& l : m.libraries)
        for (const std::string& name : {"lib" + l + ".a", "lib" + l + ".dll.a", l + ".lib"}) {
          std::error_code ec;
          if (fs::is_regular_file(s / path_from_utf8(name), ec)) inputs->files.push_back(s / path_from_utf8(name));
        }
    }
    for (const std::string& s : m.libraries) digest_text(&d, "library", s);
  }
  for (const rock_output& o : rock_outputs(source, fs::path())) {
    digest_text(&d, "output", o.entry);
    // The derived image base is digested per native output, so it changes the key together with
    // the link line.
    if (o.native) digest_text(&d, "link flag", image_base_flag(o.entry));
  }
  for (size_t i = own; i < inputs->files.size(); i++) {
    std::error_code ec;
    const fs::path& file = inputs->files[i];
    // A listed file that does not exist is skipped rather than failing the key.
    if (fs::exists(file, ec) && digest_file(&d, "file " + shown(file), file, err) != 0) return -1;
  }
  *key = digest_hex(&d);
  return 0;
}

int build_rock(const rock_source& source, const rock_build_setup& setup, const fs::path& dest, int* compiler_runs,
               std::string* err) {
  if (check_rock(source, setup, err) != 0) return -1;
  std::vector<resolved_module> modules;
  if (resolve_modules(source, setup, &modules, err) != 0) return -1;
  fs::path objects;
  // A scratch folder for objects is made only when there are C modules.
  if (!modules.empty() && create_scratch_directory("qirpack-objects-", &objects, err) != 0) return -1;
  int rc = 0;
  for (size_t i = 0; rc == 0 && i < modules.size(); i++) {
    const resolved_module& m = modules[i];
    std::string entry = native_module_entry(m.name);
    fs::path dll = dest / fs::u8path(entry);
    std::error_code ec;
    fs::create_directories(dll.parent_path(), ec);
    // The link command is started before compiling, and each object is appended as its source is
    // compiled.
    std::vector<std::string> link{setup.toolchain.compiler};
    link.insert(link.end(), std::begin(link_flags), std::end(link_flags));
    link.insert(link.end(), {"-o", path_utf8(dll), image_version, image_base_flag(entry)});
    for (size_t j = 0; rc == 0 && j < m.sources.size(); j++) {
      // Names built from module and source indexes keep objects apart even when two sources share
      // a base name.
      fs::path object = objects / (std::to_string(i) + "-" + std::to_string(j) + ".o");
      std::vector<std::string> compile{setup.toolchain.compiler};
      compile.insert(compile.end(), std::begin(compile_flags), std::end(compile_flags));
      for (const std::string& d : m.defines) compile.push_back("-D" + d);
      for (const fs::path& dir : m.incdirs) compile.push_back("-I" + path_utf8(dir));
      // The Lua headers come last, with -isystem, after the module's own -D and -I options.
      compile.insert(compile.end(), {"-isystem", path_utf8(setup.lua_include), "-c", path_utf8(m.sources[j]), "-o",
                                     path_utf8(object)});
      rc = run_step(compile, "compiling " + path_utf8(m.sources[j]) + " (module " + m.name + ")", compiler_runs, err);
      link.push_back(path_utf8(object));
    }
    // A failed compile skips this module's link and, through rc, every later module.
    if (rc != 0) break;
    // Libraries follow the objects, since GNU ld resolves an archive's symbols only for references
    // already seen to its left.
    link.push_back(path_utf8(setup.lua_library));
    for (const fs::path& dir : m.libdirs) link.push_back("-L" + path_utf8(dir));
    for (const std::string& l : m.libraries) link.push_back("-l" + l);
    link.insert(link.end(), std::begin(system_libraries), std::end(system_libraries));
    rc = run_step(link, "linking module " + m.name + " (" + entry + ")", compiler_runs, err);
  }
  // The object folder is removed whether the build succeeded or failed.
  if (!objects.empty()) {
    std::error_code ec;
    fs::remove_all(objects, ec);
  }
  if (rc != 0) return -1;
  // Lua modules are copied only after every native module has been built, byte for byte, under
  // lua_entry's name.
  for (const rock_lua_module& m : source.spec.lua_modules) {
    fs::path from = source.root / fs::u8path(m.file);
    fs::path to = dest / fs::u8path(lua_entry(m));
    std::vector<uint8_t> bytes;
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (read_whole_file(from, &bytes, err) != 0 ||
        write_whole_file(to, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), err) != 0)
      return -1;
  }
  return 0;
}
