/*
 * Runs the program once under the machine's Lua interpreter with a generated prelude, then reads
 * back which modules it loaded. record_run writes the prelude into a scratch folder: lines that
 * open the record file and map archive names to files, followed by prelude_body. prelude_body
 * inserts an archive searcher at position 2 and wraps the interpreter's own searchers so that each
 * loaded module is logged. After the run, read_record parses the log, and the scratch folder is
 * removed whatever the result.
 */
#include "tools/qirpack/modules/recording.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "tools/qirpack/files/file_io.h"
#include "tools/qirpack/files/tool_layout.h"

namespace fs = std::filesystem;

namespace {

// The prelude's fixed part, after the lines that set `record` (the record file) and
// `entries` (archive name to file).
const char* const prelude_body = R"lua(
local searchers = package.searchers
-- The archive's own modules come first, as the host finds them: "a/b.lua", "a/b/init.lua".
local function archive_searcher(name)
  local path = name:gsub("%.", "/")
  for _, entry in ipairs({path .. ".lua", path .. "/init.lua"}) do
    local file = entries[entry]
    if file then
      local chunk, message = loadfile(file)
      if not chunk then
        error("error loading module '" .. name .. "' from archive entry '" .. entry .. "':\n\t" .. message, 0)
      end
      return chunk, file
    end
  end
  return "\n\tno file '" .. path .. ".lua' in the application archive"
end
-- Each module that another searcher finds is written down once its loader has run.
for i = 2, #searchers do
  local search, kind = searchers[i], i == 2 and "L" or "C"
  searchers[i] = function(name, ...)
    local loader, extra = search(name, ...)
    if type(loader) ~= "function" then return loader, extra end
    return function(...)
      local module = loader(...)
      record:write(kind, "\t", name, "\t", tostring(extra), "\n")
      record:flush()
      return module
    end, extra
  end
end
table.insert(searchers, 2, archive_searcher)
)lua";

// The record's lines, "L" or "C", a tab, the module's name, a tab, its file.
void read_record(const std::vector<uint8_t>& bytes, std::vector<recorded_module>* loaded) {
  // Only the first line for each name is kept, so a module logged twice keeps its earliest
  // position.
  std::set<std::string> seen;
  std::string text(bytes.begin(), bytes.end());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written in text mode by a Windows interpreter
    size_t tab = line.find('\t');
    size_t second = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    // Lines with fewer than two tabs are skipped, including the empty text after a final newline.
    if (second == std::string::npos) continue;
    std::string name = line.substr(tab + 1, second - tab - 1);
    if (!seen.insert(name).second) continue;
    // Any kind other than 'C' counts as Lua; the file is everything after the second tab.
    loaded->push_back(recorded_module{name, line.substr(second + 1), line[0] == 'C'});
  }
}

}  // namespace

std::string lua_string_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[5];
      // Always three decimal digits, so a following digit cannot extend the escape: "\n1" becomes
      // "\0101".
      std::snprintf(escape, sizeof escape, "\\%03u", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int find_recording_interpreter(const std::string& given, recording_interpreter* out, std::string* err) {
  if (!given.empty()) {
    *out = recording_interpreter{given, given, "--lua"};
    return 0;
  }
#ifdef _WIN32
  const char* const on_path[] = {"lua.exe", "lua5.4.exe"};
  fs::path beside = find_with_tool("lua.exe", false);
  if (!beside.empty()) {
    *out = recording_interpreter{path_utf8(beside), "lua.exe", "beside qirpack"};
    return 0;
  }
  // These places are used only to say in the message where lua.exe was expected.
  std::vector<fs::path> places = tool_places("lua.exe");
  std::string looked = "no --lua PATH given, no lua.exe beside qirpack" +
                       (places.empty() ? std::string() : " (" + path_utf8(places.front()) + ")") +
                       ", and neither lua.exe nor lua5.4.exe on PATH";
#else
  const char* const on_path[] = {"lua5.4"};
  std::string looked = "no --lua PATH given, and no lua5.4 on PATH";
#endif
  for (const char* name : on_path) {
    fs::path found = find_on_path(name);
    if (found.empty()) continue;
    *out = recording_interpreter{path_utf8(found), name, "on PATH"};
    return 0;
  }
  *err = "no Lua interpreter for --record: " + looked;
  return -1;
}

std::string recording_cpath(const std::string& cpath) {
  std::string out;
  for (std::string_view one : template_list(cpath)) {
#ifndef _WIN32
    // The comparison is case-folded, so ".DLL" templates are dropped too.
    if (fold_name_case(one).ends_with(".dll")) continue;
#endif
    out += std::string(one) + ";";
  }
  // The loop leaves a trailing ';', and this adds another, producing ";;", which Lua reads as its
  // default path: on Linux "./?.so;x/?.dll" gives "./?.so;;".
  return out + ";";
}

int record_run(const recording_setup& setup, const std::vector<std::string>& args, std::vector<recorded_module>* loaded,
               program_status* status, std::string* err) {
  fs::path scratch;
  if (create_scratch_directory("qirpack-record-", &scratch, err) != 0) return -1;
  fs::path record = scratch / "record.txt";
  fs::path prelude = scratch / "prelude.lua";
  std::string text = "local record = assert(io.open(" + lua_string_literal(path_utf8(record)) +
                     ", \"w\"))\nlocal entries = {\n";
  // Only given Lua files on disk are listed, keyed by their archive names; made entries have no
  // file to load.
  for (const input_entry& e : *setup.entries)
    if (!e.made && fold_name_case(e.name).ends_with(".lua"))
      text += "  [" + lua_string_literal(e.name) + "] = " + lua_string_literal(path_utf8(e.source)) + ",\n";
  text += "}\n";
  text += prelude_body;
  int rc = write_whole_file(prelude, text, err);
  if (rc == 0) {
    // -e runs the prelude before the script, and the user's arguments follow the script so that
    // they reach the program.
    std::vector<std::string> argv{"-e", "dofile(" + lua_string_literal(path_utf8(prelude)) + ")", setup.script};
    argv.insert(argv.end(), args.begin(), args.end());
    // Flushing first keeps qirpack's buffered output ahead of the child's on the shared terminal.
    std::fflush(stdout);
    std::fflush(stderr);
    rc = run_program(setup.lua, argv, {{"LUA_PATH_5_4", setup.path}, {"LUA_CPATH_5_4", setup.cpath}}, status, err);
  }
  std::vector<uint8_t> bytes;
  // The record is opened by the prelude, so a missing record means the interpreter never ran it; a
  // nonzero program exit still reaches this point with rc 0.
  if (rc == 0 && read_whole_file(record, &bytes, err) != 0) {
    *err = "the recording run left no record (" + *err + "): did " + setup.lua + " start the program?";
    rc = -1;
  }
  if (rc == 0) read_record(bytes, loaded);
  std::error_code ec;
  // Errors from removal are ignored so they cannot override the run's result.
  fs::remove_all(scratch, ec);
  return rc;
}
