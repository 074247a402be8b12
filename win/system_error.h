// System errors: as the runtime's errno, and as the system's own text for a message.
#pragma once

#include <windows.h>

#include <cstddef>

// The runtime's errno for a system error (GetLastError), as the runtime's own calls
// would report it: a name that is taken is EEXIST, a full disk ENOSPC.
int errno_of_system_error(DWORD error);

// "error N: text" in out, with the system's text for error (GetLastError, or an HRESULT
// such as WinVerifyTrust's, which is given in hex: "error 0x800b0100: ..."), its line
// break and closing full stop dropped and a "%1" insert read as "the file" (the caller
// names the file); "error N" alone where the system has no text. Cut to fit size.
void describe_system_error(DWORD error, char* out, size_t size);
