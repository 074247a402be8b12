// Where the tests find the build's artefacts, their scratch space and the fixtures
// that the Unix side prepared.
#include "tests/harness/harness.h"

#include <windows.h>

#ifndef QIR_E2E_BUILD_DIR
#error "QIR_E2E_BUILD_DIR must name the Windows build directory (a Unix path)"
#endif

namespace {

// Under Wine the Unix root is drive Z:, so a Unix path is Z: and the same path with
// backslashes.
std::string windows_path_of(const std::string& unix_path) {
  std::string out = "Z:";
  for (char c : unix_path) out += c == '/' ? '\\' : c;
  return out;
}

bool make_dirs(const std::string& path) {
  if (is_directory(path)) return true;
  size_t cut = path.find_last_of('\\');
  if (cut != std::string::npos && cut > 2 && !make_dirs(path.substr(0, cut))) return false;
  return CreateDirectoryA(path.c_str(), nullptr) || is_directory(path);
}

}  // namespace

std::string artefact(const std::string& relative) {
  std::string path = windows_path_of(QIR_E2E_BUILD_DIR);
  if (!relative.empty()) path += "\\" + relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string fresh_dir(const std::string& name) {
  std::string path = artefact("e2e-scratch/" + name);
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

std::string readonly_dir() { return artefact("e2e-fixtures/readonly"); }
std::string readonly_windir() { return artefact("e2e-fixtures/windir"); }
std::string readonly_drive() { return "R:"; }
std::string readonly_drive_work() { return "R:\\work"; }
std::string writable_drive() { return "S:"; }
