// The precompiled chunks the host loads: the header that Lua 5.4's lua_dump writes with
// the host's instruction and number sizes. qirpack compares its compiler's header with
// it before it writes any bytecode; lua_chunk.cpp checks the Lua headers that the host
// and qirpack's compiler are built with against it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int host_lua_version_num = 504;  // LUA_VERSION_NUM of the host's Lua
inline constexpr size_t host_instruction_size = 4;
inline constexpr size_t host_integer_size = 8;  // lua_Integer: long long
inline constexpr size_t host_number_size = 8;   // lua_Number: double

inline constexpr size_t bytecode_header_size = 31;
inline constexpr uint8_t host_bytecode_header[bytecode_header_size] = {
    0x1b,
    'L',
    'u',
    'a',  // LUA_SIGNATURE
    0x54,
    0x00,  // LUAC_VERSION (5.4), LUAC_FORMAT
    0x19,
    0x93,
    '\r',
    '\n',
    0x1a,
    '\n',  // LUAC_DATA
    host_instruction_size,
    host_integer_size,
    host_number_size,
    0x78,
    0x56,
    0,
    0,
    0,
    0,
    0,
    0,  // LUAC_INT, 0x5678, little-endian
    0,
    0,
    0,
    0,
    0,
    0x28,
    0x77,
    0x40,  // LUAC_NUM, 370.5, little-endian
};
