#include "host/lua_chunk.h"

#include <climits>

extern "C" {
#include "lua.h"
}

#include "host/bytecode_format.h"

// The Lua this file is built with writes and reads the host's bytecode (LUAI_IS32INT
// makes Instruction a 32-bit int).
static_assert(LUA_VERSION_NUM == host_lua_version_num);
static_assert(LUAI_IS32INT && sizeof(unsigned int) == host_instruction_size);
static_assert(sizeof(lua_Integer) == host_integer_size && sizeof(lua_Number) == host_number_size);

namespace {

// Hands lua_load the pieces of a chunk: an optional line break standing for a skipped
// first line, then the text.
struct chunk_reader {
  const char* pieces[2];
  size_t sizes[2];
  int next;
};

const char* read_chunk_piece(lua_State*, void* data, size_t* size) {
  chunk_reader* r = static_cast<chunk_reader*>(data);
  while (r->next < 2) {
    int i = r->next++;
    if (r->sizes[i] > 0) {
      *size = r->sizes[i];
      return r->pieces[i];
    }
  }
  *size = 0;
  return nullptr;
}

}  // namespace

int load_archive_chunk(lua_State* L, const char* bytes, size_t size, const char* chunk_name) {
  size_t at = 0;
  if (size >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF)
    at = 3;
  bool skipped = at < size && bytes[at] == '#';
  if (skipped) {
    while (at < size && bytes[at] != '\n') at++;
    if (at < size) at++;  // the line break goes, a "\n" piece stands for it
  }
  // A precompiled chunk after the skipped line is read as it is, without the line break.
  bool binary = at < size && bytes[at] == LUA_SIGNATURE[0];
  chunk_reader reader{{"\n", bytes + at}, {skipped && !binary ? 1u : 0u, size - at}, 0};
  return lua_load(L, read_chunk_piece, &reader, chunk_name, nullptr);
}

const char* chunk_folder_of(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return *base ? base : path;
}
