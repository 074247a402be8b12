#include "host/native_searcher.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "trace/trace.h"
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
  bool may_heal;    // a damaged file of ours there may be written anew (QIR_HEAL)
  bool installed;   // an installed runtime (QIR_INSTALLED): read-only, its files only checked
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

// What the message of a file that an installed runtime lacks adds: the runtime is read-only.
const char* const not_written = "; the installed runtime is read-only and nothing is written into it: "
                                "make it again with qirpack --unpack-runtime";

// In an installed runtime: 0 when the file at path (target's) and its folders are there,
// trusted by the installed rule, with the entry's size; -1 with a message otherwise.
int check_installed(const native_state& s, const std::string& target, const std::wstring& path, unsigned long long size,
                    std::string* err) {
  DWORD code = 0;
  if (check_private_folders(s.wide_temp.c_str(), path.c_str(), trust_rule::installed, &code) != 0) {
    *err = "no usable folder for " + narrow_target(s, target) + ": " + platform_error(code) + not_written;
    return -1;
  }
  trust_result why = trust_ok;
  switch (private_file_presence(path.c_str(), size, &why, trust_rule::installed)) {
    case file_present:
      if (trace_on())
        trace("host: native %s: present in the installed runtime, %llu bytes", narrow_target(s, target).c_str(), size);
      return 0;
    case file_absent:
      *err = narrow_target(s, target) + " is missing" + not_written;
      break;
    case file_wrong_size:
      *err = narrow_target(s, target) + " is of another size than the archive's '" + target + "'" + not_written;
      break;
    case file_not_a_file:
      *err = narrow_target(s, target) + " is not a file" + not_written;
      break;
    case file_distrusted:
      *err = narrow_target(s, target) + " is refused: " + trust_reason(why) + not_written;
      break;
  }
  return -1;
}

// Writes the archive entry as target unless a file of its size is there (in an
// installed runtime: checks that it is there); 0, or -1 with a message.
int write_entry(native_state& s, const std::string& entry, const std::string& target, std::string* err) {
  unsigned long long size = 0;
  if (qz_entry_size(s.archive, entry.c_str(), &size) != 0) {
    *err = "no file '" + entry + "' in the application archive";
    return -1;
  }
  std::wstring path = wide_target(s, target);
  if (s.installed) return check_installed(s, target, path, size, err);
  if (private_file_presence(path.c_str(), size, nullptr) == file_present) {
    if (trace_on()) trace("host: native %s: present, %llu bytes", narrow_target(s, target).c_str(), size);
    return 0;
  }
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
  if (trace_on())
    trace("host: native %s: %s, %llu bytes", narrow_target(s, target).c_str(),
          placed == place_written ? "written" : "present, just written by another process",
          static_cast<unsigned long long>(got));
  return 0;
}

// Whether the file at path holds exactly the size bytes at data.
bool file_holds(const std::wstring& path, const char* data, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER length;
  bool same = GetFileSizeEx(file, &length) && static_cast<uint64_t>(length.QuadPart) == size;
  std::vector<char> bytes(same ? size : 0);
  for (size_t at = 0; same && at < size;) {
    DWORD want = size - at < (DWORD{1} << 20) ? static_cast<DWORD>(size - at) : DWORD{1} << 20;
    DWORD got = 0;
    same = ReadFile(file, bytes.data() + at, want, &got, nullptr) && got == want;
    at += got;
  }
  CloseHandle(file);
  return same && std::memcmp(bytes.data(), data, size) == 0;
}

// Writes the archive entry anew as target when the file there differs from it, over
// that file. 1 when it was written, 0 when it is the entry's, -1 with a message.
int heal_entry(native_state& s, const std::string& entry, const std::string& target, std::string* err) {
  char reason[1024];
  size_t got = 0;
  char* data = qz_read(s.archive, entry.c_str(), &got, reason, sizeof reason);
  if (!data) {
    *err = reason;
    return -1;
  }
  std::wstring path = wide_target(s, target);
  int result = 0;
  if (!file_holds(path, data, got)) {
    DWORD code = 0;
    result = replace_private_file(path.c_str(), data, got, &code) == place_written ? 1 : -1;
    if (result < 0) *err = "cannot write " + narrow_target(s, target) + " anew: " + platform_error(code);
  }
  trace("host: heal %s: %s", narrow_target(s, target).c_str(),
        result == 0  ? "the same as the archive's"
        : result > 0 ? "differed, written anew"
                     : "differs, cannot be written");
  qz_free(data);
  return result;
}

// The module's own file and the declared dependency DLLs, compared with the archive
// and written anew where they differ: the number written, or -1 with a message.
int heal_native(native_state& s, const std::string& entry, std::string* err) {
  int written = heal_entry(s, entry, entry, err);
  for (size_t i = 0; written >= 0 && i < s.deps.size(); i++) {
    int one = heal_entry(s, s.deps[i].entry, s.deps[i].file, err);
    written = one < 0 ? -1 : written + one;
  }
  return written;
}

// A load that failed because a file is no valid image: the module's, or a library's it
// imports, which Wine reports as not found. Content is compared only after such a failure.
bool load_error_may_be_damage(DWORD code) {
  constexpr DWORD error_invalid_image_hash = 577;  // a signature that does not match; unnamed in MinGW-w64's headers
  return code == ERROR_BAD_EXE_FORMAT || code == ERROR_BAD_FORMAT || code == error_invalid_image_hash ||
         code == ERROR_MOD_NOT_FOUND;
}

// The module's own folder, the directories added to the search path, the private
// directory (the host's: lua54.dll) and System32; the current directory and PATH are
// not searched.
HMODULE load_native(const std::wstring& path) {
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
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
  int folders = s.installed ? check_private_folders(s.wide_temp.c_str(), probe.c_str(), trust_rule::installed, &code)
                            : make_private_folders(s.wide_temp.c_str(), probe.c_str(), &code);
  if (folders != 0 || !AddDllDirectory(root.c_str())) {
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

  std::wstring path = wide_target(s, entry);
  HMODULE library = load_native(path);
  DWORD load_error = library ? 0 : GetLastError();
  // A file damaged at its size passes the presence check at every run: compared once
  // the load fails, written anew where it differs, and loaded once more.
  if (!library && load_error_may_be_damage(load_error)) {
    if (!s.may_heal) {
      trace("host: heal: not in this private directory");
    } else {
      int written = heal_native(s, entry, &err);
      if (written < 0) return load_failed(err);
      if (written > 0) {
        library = load_native(path);
        load_error = library ? 0 : GetLastError();
      }
    }
  }
  if (!library) return load_failed("cannot load " + narrow_target(s, entry) + ": " + platform_error(load_error));
  if (trace_on()) trace("host: native module '%s' loaded from %s", name, narrow_target(s, entry).c_str());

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
  new (memory) native_state{
      archive, info.temp, full_path(wide_string(info.temp, CP_ACP)), info.has_temp, info.may_heal, info.installed,
      false,   {}};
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
