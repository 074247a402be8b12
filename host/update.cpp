#include "host/update.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "host/update_check.h"
#include "host/update_swap.h"
#include "host/update_trust.h"
#include "win/handle.h"
#include "win/system_error.h"
#include "win/text_conversion.h"

// Lua raises errors with longjmp: no C++ object with a destructor is alive in the Lua
// functions here when a Lua call can raise one.

namespace {

// Reads of a file through its handle, at offsets, for the checks.
int read_handle_at(void* context, uint64_t offset, void* buffer, size_t n) {
  char* out = static_cast<char*>(buffer);
  while (n > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD piece = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n), got = 0;
    if (!ReadFile(static_cast<HANDLE>(context), out, piece, &got, &at) || got == 0) return -1;
    out += got;
    offset += got;
    n -= got;
  }
  return 0;
}

// A source over the open file, or one of size 0 when its size cannot be read.
byte_source handle_source(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) size.QuadPart = 0;
  return {read_handle_at, file, static_cast<uint64_t>(size.QuadPart)};
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x, y;
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

void report_open_failure(const char* path, char* error, size_t error_size) {
  char system_text[600];
  describe_system_error(GetLastError(), system_text, sizeof system_text);
  std::snprintf(error, error_size, "cannot open %s: %s", path, system_text);
}

// A signed program takes only a signed new version, and one that the system verifies
// where it can. 0, or -1 with a message.
int check_signature(const char* program, const char* path, HANDLE file, bool is_signed, char* error,
                    size_t error_size) {
  if (!is_signed) {
    std::snprintf(error, error_size, "%s is not signed, while %s is", path, program);
    return -1;
  }
  wchar_t* wide = wide_path(path);
  LONG status = 0;
  signature_verdict verdict = wide ? verify_signature(file, wide, &status) : signature_verdict::refused;
  std::free(wide);
  if (verdict != signature_verdict::refused) return 0;
  char system_text[600];
  describe_system_error(static_cast<DWORD>(status), system_text, sizeof system_text);
  std::snprintf(error, error_size, "the signature of %s does not verify: %s", path, system_text);
  return -1;
}

// The checks against the running program and the swap, with the update folder held:
// 0, or -1 with a message.
int check_and_swap(const char* program, program_kind kind, const char* path, HANDLE file, const update_hold& hold,
                   char* error, size_t error_size) {
  owned_handle running(CreateFileA(program, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  if (!running) {
    report_open_failure(program, error, error_size);
    return -1;
  }
  if (same_file(file, running.get())) {
    std::snprintf(error, error_size, "%s is the program's own file", path);
    return -1;
  }
  bool is_signed = false;
  if (check_candidate(path, handle_source(file), kind, &is_signed, error, error_size) != 0) return -1;
  bool program_signed = kind == program_kind::packed_executable && carries_signature(handle_source(running.get()));
  running.reset();
  if (program_signed && check_signature(program, path, file, is_signed, error, error_size) != 0) return -1;
  return swap_in_new_version(program, hold, file, error, error_size);
}

// The whole update: 0, or -1 with a message.
int update_program(const char* program, program_kind kind, const char* path, char* error, size_t error_size) {
  // Held without write or delete sharing until the copy is made: the bytes checked are
  // the bytes that go in.
  owned_handle file(
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    report_open_failure(path, error, error_size);
    return -1;
  }
  // Held first: another update of the program cannot rename it away while this one
  // opens it to check against.
  update_hold hold;
  if (hold_for_update(program, &hold, error, error_size) != 0) return -1;
  int rc = check_and_swap(program, kind, path, file.get(), hold, error, error_size);
  release_update_hold(&hold, rc == 0);
  return rc;
}

int qir_update(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  const char* program = lua_tostring(L, lua_upvalueindex(1));
  program_kind kind = lua_toboolean(L, lua_upvalueindex(2)) ? program_kind::qir_archive
                                                            : program_kind::packed_executable;
  char error[4096];
  if (update_program(program, kind, path, error, sizeof error) != 0) {
    luaL_pushfail(L);
    lua_pushstring(L, error);
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

}  // namespace

void set_update_function(lua_State* L, const launch_info& info) {
  const char* keyed = info.archive_file.c_str();
  DWORD need = GetFullPathNameA(keyed, 0, nullptr, nullptr);
  char* room = static_cast<char*>(lua_newuserdatauv(L, need ? need : 1, 0));  // scratch the collector frees
  DWORD got = need ? GetFullPathNameA(keyed, need, room, nullptr) : 0;
  lua_pushstring(L, got && got < need ? room : keyed);
  lua_remove(L, -2);
  lua_pushboolean(L, info.whole_file);
  lua_pushcclosure(L, qir_update, 2);
  lua_setfield(L, -2, "update");
}
