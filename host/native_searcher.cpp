#include "host/native_searcher.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "host/archive/qirzip.h"
#include "host/native_names.h"
#include "private_file/private_file.h"
#include "win/system_error.h"
#include "win/text_conversion.h"

// Lua raises errors with longjmp: the searchers keep their C++ objects in search_native,
// which has returned before any Lua error is raised.

namespace {

struct native_state {
  qz_archive* archive;
  std::string temp;  // the private directory, as QIR_TEMP gives it
  std::wstring wide_temp;
  bool has_temp;
  bool deps_ready;  // qir-deps.txt read and its DLLs written, once per run
  std::vector<native_dependency> deps;
};

enum search_outcome { search_found, search_not_here, search_failed };

struct search_result {
  char entry[1024];
  char message[2048];
  lua_CFunction open;
};

// text in code_page as a wide string; empty when it cannot be converted.
std::wstring wide_string(const std::string& text, UINT code_page) {
  wchar_t* wide = wide_from(text.data(), text.size(), code_page);
  std::wstring out = wide ? wide : L"";
  std::free(wide);
  return out;
}

// The private directory as a full path: the DLL search path takes no relative one.
std::wstring full_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  out.resize(n);
  return out;
}

std::string platform_error(unsigned long code) {
  char text[600];
  describe_system_error(code, text, sizeof text);
  return text;
}

// Where entry (an archive name, or a dependency's file name) is written.
std::string narrow_target(const native_state& s, const std::string& entry) {
  std::string path = s.temp + "\\modules\\" + entry;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}
std::wstring wide_target(const native_state& s, const std::string& entry) {
  std::wstring path = s.wide_temp + L"\\modules\\" + wide_string(entry, CP_UTF8);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

// Writes the archive entry as target unless a file of its size is there; 0, or -1 with
// a message.
int write_entry(native_state& s, const std::string& entry, const std::string& target, std::string* err) {
  unsigned long long size = 0;
  if (qz_entry_size(s.archive, entry.c_str(), &size) != 0) {
    *err = "no file '" + entry + "' in the application archive";
    return -1;
  }
  std::wstring path = wide_target(s, target);
  if (private_file_presence(path.c_str(), size, nullptr) == file_present) return 0;
  DWORD code = 0;
  if (make_private_folders(s.wide_temp.c_str(), path.c_str(), &code) != 0) {
    *err = "cannot create the folder of " + narrow_target(s, target) + ": " + platform_error(code);
    return -1;
  }
  char reason[1024];
  size_t got = 0;
  char* data = qz_read(s.archive, entry.c_str(), &got, reason, sizeof reason);
  if (!data) {
    *err = reason;
    return -1;
  }
  place_result placed = place_private_file(path.c_str(), data, got, &code);
  qz_free(data);
  if (placed == place_failed) {
    *err = "cannot write " + narrow_target(s, target) + ": " + platform_error(code);
    return -1;
  }
  return 0;
}

// Reads qir-deps.txt and writes the DLLs it declares, once; and puts the modules' root
// on the search path of every load, so that modules in folders find them too.
int prepare_dependencies(native_state& s, std::string* err) {
  if (s.deps_ready) return 0;
  if (!s.has_temp) {
    *err = "no private directory to write it into (QIR_TEMP is not set)";
    return -1;
  }
  if (qz_contains(s.archive, native_deps_entry)) {
    char reason[1024];
    size_t size = 0;
    char* text = qz_read(s.archive, native_deps_entry, &size, reason, sizeof reason);
    if (!text) {
      *err = reason;
      return -1;
    }
    int parsed = parse_native_deps(std::string_view(text, size), &s.deps, err);
    qz_free(text);
    if (parsed != 0) return -1;
  }
  for (const native_dependency& dep : s.deps) {
    if (dep.entry != dep.file && qz_contains(s.archive, dep.file.c_str())) {
      *err = "dependency '" + dep.entry + "' would be written over the archive's '" + dep.file + "'";
      return -1;
    }
    if (write_entry(s, dep.entry, dep.file, err) != 0) {
      *err = "dependency '" + dep.entry + "': " + *err;
      return -1;
    }
  }
  DWORD code = 0;
  std::wstring root = s.wide_temp + L"\\modules";
  std::wstring probe = root + L"\\x";
  if (make_private_folders(s.wide_temp.c_str(), probe.c_str(), &code) != 0 || !AddDllDirectory(root.c_str())) {
    if (code == 0) code = GetLastError();
    *err = "cannot put " + s.temp + "\\modules on the DLL search path: " + platform_error(code);
    return -1;
  }
  s.deps_ready = true;
  return 0;
}

search_outcome search_native(native_state& s, const char* name, bool all_in_one, search_result* out) {
  std::string entry = all_in_one ? native_root_entry(name) : native_module_entry(name);
  if (entry.empty()) return search_not_here;
  snprintf(out->entry, sizeof out->entry, "%s", entry.c_str());
  if (!qz_contains(s.archive, entry.c_str())) {
    snprintf(out->message, sizeof out->message, "no file '%s' in the application archive", entry.c_str());
    return search_not_here;
  }

  std::string err;
  auto load_failed = [&](const std::string& why) {
    snprintf(out->message, sizeof out->message, "error loading module '%s' from archive entry '%s':\n\t%s", name,
             entry.c_str(), why.c_str());
    return search_failed;
  };
  if (prepare_dependencies(s, &err) != 0) return load_failed(err);
  // A dependency can only be told apart once qir-deps.txt is read.
  if (is_native_dependency(s.deps, entry)) {
    snprintf(out->message, sizeof out->message,
             "no file '%s' in the application archive (a dependency DLL, not a module)", entry.c_str());
    return search_not_here;
  }
  if (write_entry(s, entry, entry, &err) != 0) return load_failed(err);

  // The module's own folder, the directories added above, the private directory (the
  // host's: lua54.dll) and System32; the current directory and PATH are not searched.
  std::wstring path = wide_target(s, entry);
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!library) return load_failed("cannot load " + narrow_target(s, entry) + ": " + platform_error(GetLastError()));

  std::vector<std::string> functions = native_open_functions(name);
  for (const std::string& function : functions) {
    FARPROC proc = GetProcAddress(library, function.c_str());
    if (proc) {
      // The library stays loaded for the rest of the run: the state's functions and
      // values may point into it until the process ends.
      out->open = reinterpret_cast<lua_CFunction>(reinterpret_cast<void*>(proc));
      return search_found;
    }
  }
  unsigned long code = GetLastError();
  FreeLibrary(library);
  if (all_in_one) {
    snprintf(out->message, sizeof out->message, "no module '%s' in archive entry '%s'", name, entry.c_str());
    return search_not_here;
  }
  return load_failed("no function '" + functions.front() + "' in " + narrow_target(s, entry) + ": " +
                     platform_error(code));
}

int native_searcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  native_state* s = static_cast<native_state*>(lua_touserdata(L, lua_upvalueindex(1)));
  bool all_in_one = lua_tointeger(L, lua_upvalueindex(2)) != 0;
  search_result* r = static_cast<search_result*>(lua_newuserdatauv(L, sizeof(search_result), 0));
  r->message[0] = 0;
  r->open = nullptr;
  switch (search_native(*s, name, all_in_one, r)) {
    case search_found:
      lua_pushcfunction(L, r->open);
      lua_pushstring(L, r->entry);  // the loader's second argument, as for a file
      return 2;
    case search_not_here:
      if (!r->message[0]) return 0;
      lua_pushstring(L, r->message);
      return 1;
    case search_failed:
      break;
  }
  return luaL_error(L, "%s", r->message);
}

int collect_state(lua_State* L) {
  static_cast<native_state*>(lua_touserdata(L, 1))->~native_state();
  return 0;
}

}  // namespace

void install_native_searchers(lua_State* L, qz_archive* archive, const launch_info& info) {
  // The state lives in a userdata that the searchers hold, released with the Lua state.
  void* memory = lua_newuserdatauv(L, sizeof(native_state), 0);
  new (memory) native_state{archive, info.temp, full_path(wide_string(info.temp, CP_ACP)), info.has_temp, false, {}};
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, collect_state);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);

  lua_getglobal(L, "package");
  lua_getfield(L, -1, "searchers");
  for (int all_in_one = 0; all_in_one <= 1; all_in_one++) {
    lua_pushvalue(L, -3);
    lua_pushinteger(L, all_in_one);
    lua_pushcclosure(L, native_searcher, 2);
    lua_rawseti(L, -2, static_cast<lua_Integer>(luaL_len(L, -2)) + 1);
  }
  lua_pop(L, 3);
}
