/*
 * Pulls two version strings out of raw launcher bytes by plain text search. It returns an empty
 * string rather than an error when a mark is absent or malformed.
 */
#include "tools/qirpack/image/launcher_version.h"

#include <string_view>

#include "formats/launcher_version_layout.h"

namespace {

std::string_view text_of(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Visible ASCII only: blanks, controls, DEL and bytes from 0x80 up all fail, whether char is
// signed or not.
bool printable(char c) { return c > ' ' && c < 0x7f; }

}  // namespace

std::string read_launcher_version(const std::vector<uint8_t>& bytes) {
  std::string_view text = text_of(bytes);
  size_t at = text.find(std::string_view(launcher_version_marker, launcher_version_marker_size));
  // The whole mark, marker plus field, must fit in the bytes from at onward.
  if (at == std::string_view::npos || text.size() - at < launcher_version_size) return "";
  std::string_view field = text.substr(at + launcher_version_marker_size,
                                       launcher_version_size - launcher_version_marker_size);
  size_t end = 0;
  while (end < field.size() && printable(field[end])) ++end;
  if (end == 0 || end > launcher_version_text_max) return "";
  // The padding after the text must be all NUL; one stray byte voids the version.
  for (size_t i = end; i < field.size(); ++i)
    if (field[i] != '\0') return "";
  return std::string(field.substr(0, end));
}

std::string read_carried_lua_version(const std::vector<uint8_t>& bytes) {
  // The blank after "Lua" makes LuaJIT's identification miss.
  constexpr std::string_view ident = "$LuaVersion: Lua ";
  std::string_view text = text_of(bytes);
  size_t at = text.find(ident);
  if (at == std::string_view::npos) return "";
  size_t start = at + ident.size(), end = start;
  while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) ++end;
  return std::string(text.substr(start, end - start));
}
