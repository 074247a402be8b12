// Where the tests find the build's artefacts, their scratch space and the fixtures
// that the Unix side prepared.
#include "tests/harness/harness.h"
#include "tests/harness/wide.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#if !defined(QIR_E2E_BUILD_DIR) || !defined(QIR_E2E_SCRATCH_DIR)
#error "QIR_E2E_BUILD_DIR and QIR_E2E_SCRATCH_DIR must name the build directory and the scratch folder (Unix paths)"
#endif

namespace {

bool make_dirs(const std::string& path) {
  if (is_directory(path)) return true;
  size_t cut = path.find_last_of('\\');
  if (cut != std::string::npos && cut > 2 && !make_dirs(path.substr(0, cut))) return false;
  return CreateDirectoryA(path.c_str(), nullptr) || is_directory(path);
}

}  // namespace

// Under Wine the Unix root is drive Z:, so a Unix path is Z: and the same path with
// backslashes. CMake writes paths in UTF-8, as Wine reads Unix names, and the code page
// of the tests is another ("ü" is one byte there): a path it cannot spell is out of
// reach of every narrow call.
std::string windows_path_of_unix(const std::string& unix_path) {
  std::string utf8 = "Z:";
  for (char c : unix_path) utf8 += c == '/' ? '\\' : c;
  std::string narrow = code_page_of(utf8);
  if (utf8_of_code_page(narrow) != utf8) {
    std::fprintf(stderr,
                 "harness: %s holds characters that code page %u cannot spell, and the tests reach their "
                 "files through the narrow interfaces: build in a folder whose name that code page spells\n",
                 unix_path.c_str(), GetACP());
    std::exit(1);
  }
  return narrow;
}

namespace {

std::string below(const std::string& dir, const std::string& relative) {
  std::string path = dir;
  if (!relative.empty()) path += "\\" + relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

}  // namespace

std::string artefact(const std::string& relative) {
  static const std::string build_dir = windows_path_of_unix(QIR_E2E_BUILD_DIR);
  return below(build_dir, relative);
}

std::string scratch_path(const std::string& relative) {
  static const std::string scratch_dir = windows_path_of_unix(QIR_E2E_SCRATCH_DIR);
  return below(scratch_dir, relative);
}

std::string fresh_dir(const std::string& name) {
  std::string path = scratch_path("e2e/" + name);
  remove_all(path);
  make_dirs(path);
  return path;
}

std::string probe_launcher() { return artefact("tests/probe/qirl_probe.exe"); }
std::string probe_launcher_windowed() { return artefact("tests/probe/qirl_probe_windowed.exe"); }

std::vector<std::string> probe_payload() {
  return {artefact("tests/probe/probe.exe"), artefact("tests/probe/qirfix1.dll"), artefact("tests/probe/qirfix2.dll"),
          artefact("tests/probe/qirfix3.dll")};
}

std::vector<std::string> probe_library_names() { return {"qirfix1.dll", "qirfix2.dll", "qirfix3.dll"}; }

std::string readonly_dir() { return scratch_path("e2e-fixtures/readonly"); }
std::string readonly_windir() { return scratch_path("e2e-fixtures/windir"); }
std::string readonly_drive() { return "R:"; }
std::string readonly_drive_work() { return "R:\\work"; }
std::string writable_drive() { return "S:"; }
