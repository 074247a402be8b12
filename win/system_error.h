// System errors: as the runtime's errno, and as the system's own text for a message.
#pragma once

#include <windows.h>

#include <cstddef>

// The runtime's errno for a system error (GetLastError), as the runtime's own calls
// would report it: a name that is taken is EEXIST, a full disk ENOSPC.
int errno_of_system_error(DWORD error);

// The system's text for error (FormatMessage), in the system code page, into out (size
// bytes, terminated): without its line break and closing full stop, an insert for a file
// name ("%1") read as "the file". The length written; 0, with out empty, when the system
// has no text for it.
size_t system_error_text(DWORD error, char* out, size_t size);

// "error N: text" in out, with the system's text for error (GetLastError, or an HRESULT
// such as WinVerifyTrust's, which is given in hex: "error 0x800b0100: ..."), as
// system_error_text gives it; "error N" alone where the system has no text. Cut to fit
// size.
void describe_system_error(DWORD error, char* out, size_t size);
