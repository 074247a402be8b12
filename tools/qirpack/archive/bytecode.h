// --compile: the archive's Lua files as bytecode of the host's own Lua, compiled by the
// same Lua source linked into qirpack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qirpack/archive/inputs.h"

// 0 when the compiler linked into qirpack writes the bytecode header the host reads
// (its Lua version, format and instruction and number sizes); otherwise -1 with a
// message naming both.
int check_compiler_matches_host(std::string* err);

// Compiles one Lua file's bytes as the host loads them (byte-order mark and '#' line
// skipped, line numbers kept) under chunk_name ("@app.exe/pl/List.lua"). With
// strip the debug information goes, but the chunk name stays, so that tracebacks
// still name the file. 0 with *out set, or -1 with Lua's message in *why.
int compile_lua_chunk(const std::vector<uint8_t>& source, const std::string& chunk_name, bool strip,
                      std::vector<uint8_t>* out, std::string* why);

// The host's chunk name of an archive entry in the file named output (a path):
// "@app.exe/pl/utils.lua", and "@main.lua" for main.lua (host/lua_chunk.h).
std::string archive_chunk_name(const std::string& output, const std::string& entry);

// Replaces each ".lua" entry's bytes with its bytecode under the chunk name the host
// gives it from source in the file output (archive_chunk_name); bytecode already is
// loaded and dumped again. One that does not load stays as it is, with a note (the host
// reports the same error when it loads it). 0, or -1 with a message (the compiler is not
// the host's, or a file cannot be read).
int compile_lua_entries(std::vector<input_entry>* entries, bool strip, const std::string& output,
                        std::vector<std::string>* notes, std::string* err);

// Loads each ".lua" entry as the host loads it, without running it, and adds a note for
// each that does not load (a syntax error the program would meet when it requires the
// file). 0, or -1 with a message when a file cannot be read.
int check_lua_entries(const std::vector<input_entry>& entries, std::vector<std::string>* notes, std::string* err);
