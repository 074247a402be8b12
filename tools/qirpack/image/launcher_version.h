// What a launcher's bytes tell of how it was built: the QIR version of its version mark
// (formats/launcher_version_layout.h) and the Lua release its payload carries. Both
// read the same from a bare launcher and from the executables packed from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The version in the first version mark of bytes; empty when there is none, or when
// its field is not 1 to 23 printable characters followed by NUL bytes only.
std::string read_launcher_version(const std::vector<uint8_t>& bytes);

// The release ("5.4.4") of the Lua library in bytes, from the identification
// "$LuaVersion: Lua 5.4.4  Copyright ..." that Lua's library holds (lua_ident); empty
// when bytes hold none, as with a payload of another interpreter.
std::string read_carried_lua_version(const std::vector<uint8_t>& bytes);
