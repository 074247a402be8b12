// The native modules among the files to pack: DLLs that the host writes into the
// private directory and loads, and the dependency DLLs that qir-deps.txt declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/qirpack/archive/inputs.h"

// 0 when bytes begin a 64-bit Windows DLL: an MZ header, a PE header for the x64
// machine with a PE32+ optional header and the DLL flag. Otherwise -1 with the reason.
int check_dll_image(const std::vector<uint8_t>& bytes, std::string* why);

// Checks every ".dll" entry with check_dll_image, and qir-deps.txt when there is one:
// well formed, and naming only ".dll" entries that are packed. *modules receives the
// number of DLLs that are modules (the ".dll" entries less the declared dependencies).
// 0, or -1 with a message naming the file.
int check_native_entries(const std::vector<input_entry>& entries, size_t* modules, std::string* err);
