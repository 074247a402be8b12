/*
 * Compiles the archive's Lua files into bytecode with the Lua linked into this tool, or only loads
 * them to find syntax errors. check_compiler_matches_host must pass first: it compiles an empty
 * chunk and compares the dump's header byte for byte with the host's. compile_lua_chunk loads each
 * file through load_archive_chunk in a fresh state and collects lua_dump's output through
 * append_dump. When stripping, restore_chunk_name splices the chunk name back into the dump. Files
 * that fail to load are kept as they are and reported as notes, not errors.
 */
#include "tools/qirpack/archive/bytecode.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

#include "host/bytecode_format.h"
#include "host/lua_chunk.h"

namespace {

// lua_Writer for lua_dump: data is the output vector, each piece is appended in order, and
// returning 0 lets the dump go on.
int append_dump(lua_State*, const void* bytes, size_t size, void* data) {
  auto* out = static_cast<std::vector<uint8_t>*>(data);
  const auto* p = static_cast<const uint8_t*>(bytes);
  out->insert(out->end(), p, p + size);
  return 0;
}

// What a bytecode header says, for a message: "Lua 5.4 (format 0), 4-byte
// instructions, 8-byte integers, 8-byte floats".
std::string describe_header(const uint8_t* h, size_t size) {
  // Bytes up to index 14 are read, hence the 15-byte minimum; byte 4 holds the version as two
  // nibbles, so 0x54 prints "5.4".
  if (size < 15 || std::memcmp(h, LUA_SIGNATURE, 4) != 0) return "no Lua bytecode";
  return "Lua " + std::to_string(h[4] >> 4) + "." + std::to_string(h[4] & 15) + " (format " + std::to_string(h[5]) +
         "), " + std::to_string(h[12]) + "-byte instructions, " + std::to_string(h[13]) + "-byte integers, " +
         std::to_string(h[14]) + "-byte floats";
}

// Lua's own encoding of a size in a dump: 7 bits a byte, most significant first, the
// last byte marked with 0x80.
void append_dump_size(size_t size, std::vector<uint8_t>* out) {
  // Ten bytes for a 64-bit size_t, since 64 bits in 7-bit groups need at most ten.
  uint8_t bytes[sizeof(size_t) * 8 / 7 + 1];
  size_t n = 0;
  // Groups are collected least significant first and written out in reverse. Example: 300 gives
  // groups 0x2c and 0x02; the marked first group becomes 0xac, so the output is 0x02, 0xac.
  do {
    bytes[n++] = static_cast<uint8_t>(size & 0x7f);
    size >>= 7;
  } while (size != 0);
  bytes[0] |= 0x80;
  while (n > 0) out->push_back(bytes[--n]);
}

// A stripped dump names no source: its main function's source string, right after the
// header and the byte of its upvalue count, is the empty mark. The chunk name goes
// there, which the functions inside it inherit when the chunk is loaded.
int restore_chunk_name(const std::string& chunk_name, std::vector<uint8_t>* dump) {
  // The byte after the header is the main function's upvalue count, and the source string follows
  // it.
  size_t at = bytecode_header_size + 1;
  // 0x80 is the encoded size 0, the mark of no source; any other byte, or a dump too short, is
  // refused rather than spliced.
  if (dump->size() <= at || (*dump)[at] != 0x80) return -1;
  std::vector<uint8_t> name;
  // Lua stores a string's size as its length plus one, so "@a.lua" (6 bytes) is written as size 7,
  // the single byte 0x87, then its 6 characters with no terminator.
  append_dump_size(chunk_name.size() + 1, &name);
  name.insert(name.end(), chunk_name.begin(), chunk_name.end());
  // The one mark byte is replaced by the longer name, which shifts the rest of the dump.
  dump->erase(dump->begin() + static_cast<ptrdiff_t>(at));
  dump->insert(dump->begin() + static_cast<ptrdiff_t>(at), name.begin(), name.end());
  return 0;
}

}  // namespace

int check_compiler_matches_host(std::string* err) {
  std::vector<uint8_t> dump;
  std::string why;
  // An empty source is enough, because only its header is compared; a dump shorter than the header
  // cannot be compared at all.
  if (compile_lua_chunk({}, "=check", false, &dump, &why) != 0 || dump.size() < bytecode_header_size) {
    *err = "the Lua compiler in qirpack does not work: " + why;
    return -1;
  }
  if (std::memcmp(dump.data(), host_bytecode_header, bytecode_header_size) != 0) {
    *err = "--compile refused: qirpack's Lua compiler writes " + describe_header(dump.data(), dump.size()) +
           ", the host reads " + describe_header(host_bytecode_header, bytecode_header_size);
    return -1;
  }
  return 0;
}

int compile_lua_chunk(const std::vector<uint8_t>& source, const std::string& chunk_name, bool strip,
                      std::vector<uint8_t>* out, std::string* why) {
  lua_State* L = luaL_newstate();
  if (!L) {
    *why = "not enough memory for a Lua state";
    return -1;
  }
  out->clear();
  // On failure Lua's error message is left on top of the stack, and it is read below before the
  // state is closed.
  int rc = load_archive_chunk(L, reinterpret_cast<const char*>(source.data()), source.size(), chunk_name.c_str());
  if (rc == LUA_OK) {
    rc = lua_dump(L, append_dump, out, strip ? 1 : 0);
    // A dump whose source slot is not the empty mark counts as a failure here.
    if (rc == 0 && strip && restore_chunk_name(chunk_name, out) != 0) rc = -1;
    if (rc != 0) *why = "lua_dump failed";
  } else {
    const char* message = lua_tostring(L, -1);
    *why = message ? message : "error";
  }
  lua_close(L);
  // Load errors, a nonzero lua_dump result and a failed splice all end as -1.
  return rc == LUA_OK ? 0 : -1;
}

std::string archive_chunk_name(const std::string& output, const std::string& entry) {
  if (entry == "main.lua") return main_chunk_name;
  const char* folder = chunk_folder_of(output.c_str());
  // The first call only measures; the second writes size characters plus the terminator.
  int size = std::snprintf(nullptr, 0, archive_chunk_format, folder, entry.c_str());
  std::string name(static_cast<size_t>(size), '\0');
  std::snprintf(name.data(), name.size() + 1, archive_chunk_format, folder, entry.c_str());
  return name;
}

int compile_lua_entries(std::vector<input_entry>* entries, bool strip, const std::string& output,
                        std::vector<std::string>* notes, std::string* err) {
  // Checked once before any entry is touched, so a mismatched compiler changes no entry.
  if (check_compiler_matches_host(err) != 0) return -1;
  for (input_entry& entry : *entries) {
    // Matched on the case-folded name, so "A.LUA" counts as Lua too.
    if (!fold_name_case(entry.name).ends_with(".lua")) continue;
    std::vector<uint8_t> source;
    // read_entry returns data for an entry already made, so a second run loads and dumps that
    // bytecode again.
    if (read_entry(entry, &source, err) != 0) return -1;
    std::vector<uint8_t> code;
    std::string why;
    if (compile_lua_chunk(source, archive_chunk_name(output, entry.name), strip, &code, &why) != 0) {
      notes->push_back(entry.name + " is stored as it is: it does not load as Lua 5.4 (" + why +
                       "), and the host will say the same if it is required");
      continue;
    }
    // made tells read_entry to use data instead of reading source again.
    entry.made = true;
    entry.data = std::move(code);
  }
  return 0;
}

int check_lua_entries(const std::vector<input_entry>& entries, std::vector<std::string>* notes, std::string* err) {
  // One state serves every entry, and the entries are only loaded, never run.
  lua_State* L = luaL_newstate();
  if (!L) {
    *err = "not enough memory for a Lua state";
    return -1;
  }
  int rc = 0;
  for (const input_entry& entry : entries) {
    if (!fold_name_case(entry.name).ends_with(".lua")) continue;
    std::vector<uint8_t> source;
    if (read_entry(entry, &source, err) != 0) {
      rc = -1;
      break;
    }
    // "@" marks the name as a file name in Lua's messages, as in "@lib/a.lua".
    std::string chunk_name = "@" + entry.name;
    if (load_archive_chunk(L, reinterpret_cast<const char*>(source.data()), source.size(), chunk_name.c_str()) !=
        LUA_OK) {
      const char* message = lua_tostring(L, -1);
      notes->push_back(entry.name + " does not load as Lua 5.4 (" + std::string(message ? message : "error") +
                       "): the packed program fails the same way when it loads it");
    }
    // Drops the loaded function or the error message, so the stack is empty again before the next
    // entry.
    lua_settop(L, 0);
  }
  // A read failure breaks out early, but the state is still closed here.
  lua_close(L);
  return rc;
}
