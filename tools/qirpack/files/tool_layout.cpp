/*
 * Finds files shipped with qirpack from the running program's own path: tool_places gives the
 * candidate paths in order, find_with_tool returns the first that exists as a file or folder, and
 * default_launcher falls back to the first candidate so that a message can name it.
 */
#include "tools/qirpack/files/tool_layout.h"

#include <system_error>

#include "tools/qirpack/files/file_io.h"

namespace fs = std::filesystem;

std::vector<fs::path> tool_places(std::string_view relative) {
  fs::path self = own_program_path();
  if (self.empty()) return {};
  fs::path name = path_from_utf8(relative).make_preferred();
  fs::path folder = self.parent_path();
  // With qirpack at PREFIX/bin/qirpack, the second place for "lua/5.4" is
  // PREFIX/share/qir/lua/5.4.
  return {folder / name, folder.parent_path() / "share" / "qir" / name};
}

fs::path find_with_tool(std::string_view relative, bool folder) {
  for (const fs::path& place : tool_places(relative)) {
    std::error_code ec;
    if (folder ? fs::is_directory(place, ec) : fs::is_regular_file(place, ec)) return place;
  }
  return fs::path();
}

fs::path default_launcher() {
  fs::path found = find_with_tool("qirl.exe", false);
  if (!found.empty()) return found;
  std::vector<fs::path> places = tool_places("qirl.exe");
  return places.empty() ? fs::path("qirl.exe") : places.front();
}

const char* const default_launcher_places = "none beside qirpack or at ../share/qir/qirl.exe from it";
