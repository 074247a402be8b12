/*
 * Tests add_native_dependencies, is_provided_dll and template_folders against PE images that
 * fixture_dll_importing builds in a fresh folder for each test. run_deps turns the resulting
 * entries into one name-keyed map, so a whole result is checked with a single comparison. Each
 * test then rewrites files in the same folder and runs again, so later steps depend on the files
 * that earlier steps left behind.
 */
#include "tools/qirpack/modules/native_deps.h"

#include <gtest/gtest.h>

#include <map>

#include "pe/pe_fixture.h"
#include "tools/qirpack/testing/test_support.h"

namespace fs = std::filesystem;

namespace {

// What one call returns: the return code, the final entries, the notes in the order they were
// made, and the error message.
struct deps_result {
  int rc = 0;
  std::map<std::string, std::string> entries;  // name -> source, or the text qirpack made
  std::vector<std::string> notes;
  std::string err;
};

// Entries are taken by value, so the caller's vector can be reused. A made entry, such as a
// generated qir-deps.txt, is shown by its text and any other entry by its source path, so expected
// maps mix paths and contents.
deps_result run_deps(std::vector<input_entry> entries, const std::vector<std::string>& modules,
                     const std::vector<std::string>& folders) {
  deps_result r;
  r.rc = add_native_dependencies(modules, folders, &entries, &r.notes, &r.err);
  // Keying a std::map by name sorts the result, so the expectations do not depend on the order in
  // which entries were appended.
  for (const input_entry& e : entries)
    r.entries[e.name] = e.made ? std::string(e.data.begin(), e.data.end()) : e.source.string();
  return r;
}

TEST(NativeDependencies, PacksAndDeclaresWhatModulesImportAndFollowsTheirImports) {
  fs::path dir = fresh_test_dir("native_deps");
  std::string d = dir.string();
  // The module in one cpath folder, its dependencies in another (under other letter
  // case than the import names them), and DLLs named like system ones that must not be
  // looked for.
  write_bytes(dir / "mods/zip.dll", fixture_dll_importing({"KERNEL32.dll", "lua54.dll", "LIBZIP.DLL", "missing.dll",
                                                           "api-ms-win-crt-runtime-l1-1-0.dll", "elfdep.dll"}));
  // libzip.dll exists only in the second folder and is imported as LIBZIP.DLL, so finding it
  // checks the case-insensitive lookup across folders; msvcrt.dll is provided and must not be
  // searched for.
  write_bytes(dir / "deps/libzip.dll", fixture_dll_importing({"libinner.dll", "msvcrt.dll"}));
  // libinner.dll imports libzip.dll back, so the walk must skip DLLs it has already handled or it
  // would never end.
  write_bytes(dir / "deps/libinner.dll", fixture_dll_importing({"libzip.dll"}));  // a cycle
  // kernel32.dll and lua54.dll are present in deps, yet they must not appear in the result,
  // because provided names are skipped before any search.
  write_bytes(dir / "deps/kernel32.dll", fixture_dll_importing({}));
  write_bytes(dir / "deps/lua54.dll", fixture_dll_importing({}));
  // The file starts with ELF bytes rather than MZ, which yields the second note instead of an
  // entry.
  write_text(dir / "deps/elfdep.dll", "\x7f"
                                      "ELF");
  write_text(dir / "app/main.lua", "require 'zip'");
  std::vector<input_entry> entries = {{"main.lua", dir / "app/main.lua"}, {"zip.dll", dir / "mods/zip.dll"}};
  deps_result r = run_deps(entries, {"zip.dll"}, {d + "/mods", d + "/deps"});
  ASSERT_EQ(r.rc, 0) << r.err;
  // Found dependencies are packed under lib/, and qir-deps.txt lists them sorted beneath its
  // header line; the given main.lua and zip.dll are unchanged.
  const std::map<std::string, std::string> expected = {
      {"lib/libinner.dll", d + "/deps/libinner.dll"},
      {"lib/libzip.dll", d + "/deps/libzip.dll"},
      {"main.lua", d + "/app/main.lua"},
      {"qir-deps.txt", "# DLLs the native modules import\nlib/libinner.dll\nlib/libzip.dll\n"},
      {"zip.dll", d + "/mods/zip.dll"},
  };
  EXPECT_EQ(r.entries, expected);
  // The notes follow the order of zip.dll's imports: missing.dll comes before elfdep.dll.
  ASSERT_EQ(r.notes.size(), 2u);
  EXPECT_EQ(r.notes[0], "native module zip.dll imports missing.dll, found neither beside it nor "
                        "in the cpath's folders; not packed (the system may provide it)");
  EXPECT_EQ(r.notes[1], "native module zip.dll imports elfdep.dll, found as " + d +
                            "/deps/elfdep.dll, which is not a Windows DLL (no MZ header); not "
                            "packed");

  // Nothing beyond what the system and the host provide: nothing added.
  write_bytes(dir / "mods/plain.dll", fixture_dll_importing({"kernel32.dll", "LUA54.DLL"}));
  // Only the module itself remains: when nothing needs declaring, no qir-deps.txt is made.
  r = run_deps({{"plain.dll", dir / "mods/plain.dll"}}, {"plain.dll"}, {d + "/deps"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.entries.size(), 1u);
  EXPECT_TRUE(r.notes.empty());
}

TEST(NativeDependencies, UsesGivenEntriesAndMergesAGivenDeclaration) {
  fs::path dir = fresh_test_dir("native_deps_given");
  std::string d = dir.string();
  write_bytes(dir / "mods/zip.dll", fixture_dll_importing({"libzip.dll", "helper.dll"}));
  write_bytes(dir / "app/libzip.dll", fixture_dll_importing({"libinner.dll"}));
  write_bytes(dir / "app/lib/other.dll", fixture_dll_importing({}));
  write_bytes(dir / "deps/libinner.dll", fixture_dll_importing({}));
  write_bytes(dir / "deps/helper.dll", fixture_dll_importing({}));
  write_text(dir / "app/qir-deps.txt", "# mine\nlib/other.dll\nlibzip.dll\n");
  // libzip.dll is given at the root and lib/other.dll under lib/, so these existing entries are
  // used instead of searching the folders.
  std::vector<input_entry> entries = {{"lib/other.dll", dir / "app/lib/other.dll"},
                                      {"libzip.dll", dir / "app/libzip.dll"},
                                      {"qir-deps.txt", dir / "app/qir-deps.txt"},
                                      {"zip.dll", dir / "mods/zip.dll"}};
  // The given libzip.dll is declared, not packed again, and its import is followed.
  deps_result r = run_deps(entries, {"zip.dll"}, {d + "/deps"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.entries.size(), 6u);
  EXPECT_EQ(r.entries["libzip.dll"], d + "/app/libzip.dll");
  EXPECT_EQ(r.entries["lib/libinner.dll"], d + "/deps/libinner.dll");
  EXPECT_EQ(r.entries["lib/helper.dll"], d + "/deps/helper.dll");
  // The given lines lib/other.dll and libzip.dll are merged with the new ones and sorted; the
  // given "# mine" line gives way to the standard header.
  EXPECT_EQ(r.entries["qir-deps.txt"], "# DLLs the native modules import\nlib/helper.dll\nlib/libinner.dll\n"
                                       "lib/other.dll\nlibzip.dll\n");
  EXPECT_TRUE(r.notes.empty());

  // A declaration that names every dependency already is stored as given.
  write_text(dir / "app/qir-deps.txt", "# mine\nlib/libinner.dll\nlib/other.dll\nlibzip.dll\n");
  write_bytes(dir / "mods/zip.dll", fixture_dll_importing({"LIBZIP.dll"}));
  // With libinner also given and only LIBZIP.dll imported, every name is already declared, so the
  // given file stays a source path rather than made text.
  entries.push_back({"lib/libinner.dll", dir / "deps/libinner.dll"});
  r = run_deps(entries, {"zip.dll"}, {d + "/deps"});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.entries["qir-deps.txt"], d + "/app/qir-deps.txt");

  // A malformed given declaration is an error; a module whose imports cannot be read
  // is a note.
  write_text(dir / "app/qir-deps.txt", "sub/dir/x.dll\n");
  write_bytes(dir / "mods/zip.dll", fixture_dll_importing({"helper.dll"}));
  r = run_deps({{"qir-deps.txt", dir / "app/qir-deps.txt"}, {"zip.dll", dir / "mods/zip.dll"}}, {"zip.dll"},
               {d + "/deps"});
  // A declared DLL inside a nested folder makes the declaration malformed, and the error names the
  // given file.
  EXPECT_EQ(r.rc, -1);
  EXPECT_NE(r.err.find(d + "/app/qir-deps.txt"), std::string::npos) << r.err;
  std::vector<uint8_t> bad = fixture_dll_importing({"helper.dll"});
  // Overwrites the fixture's import-directory entry so that the imports cannot be read.
  store32(&bad, fixture_directory_offset(1), 0x9000);
  write_bytes(dir / "mods/bad.dll", bad);
  r = run_deps({{"bad.dll", dir / "mods/bad.dll"}}, {"bad.dll"}, {d + "/deps"});
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("bad.dll"), std::string::npos);
  EXPECT_NE(r.notes[0].find("import directory is malformed"), std::string::npos);
  // The unreadable module produces a note only: it packs and declares nothing.
  EXPECT_EQ(r.entries.size(), 1u);
}

TEST(NativeDependencies, ProvidedDllsAndTemplateFolders) {
  struct provided_case {
    const char* name;
    bool provided;
  };
  const provided_case provided[] = {
      {"KERNEL32.dll", true},
      {"msvcrt.dll", true},
      {"api-ms-win-crt-heap-l1-1-0.dll", true},
      {"ext-ms-win-ntuser-window-l1-1-0.dll", true},
      {"lua54.dll", true},
      {"ZLIB1.DLL", true},
      {"libzip.dll", false},
      {"libgcc_s_seh-1.dll", false},
      {"kernel33.dll", false},
      {"lua5.4.dll", false},
  };
  // Near-miss names such as kernel33.dll and lua5.4.dll are not provided, so a name must match in
  // full, though in any letter case.
  for (const provided_case& c : provided) EXPECT_EQ(is_provided_dll(c.name), c.provided) << c.name;

  // Traced: "/a/b/lua_?.dll" repeats "/a/b"; both "./?.dll" and "?.dll" give ".";
  // "c:\x\?\core.dll" cuts at the backslash before '?'; empty templates add nothing;
  // "/usr/lib/loadall.so" has no '?' and cuts at its last slash; "/?.dll" gives "/".
  EXPECT_EQ(template_folders("/a/b/?.dll;./?.dll;/a/b/lua_?.dll;?.dll;c:\\x\\?\\core.dll;;"
                             "/usr/lib/loadall.so;/?.dll"),
            (std::vector<std::string>{"/a/b", ".", "c:\\x", "/usr/lib", "/"}));
}

}  // namespace
