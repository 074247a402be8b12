// The runtime's errno for a system error (GetLastError), as the runtime's own calls
// would report it: a name that is taken is EEXIST, a full disk ENOSPC.
#pragma once

#include <windows.h>

#include <cstddef>

int errno_of_system_error(DWORD error);

// The system's text for error (FormatMessage), in the system code page, into out (size
// bytes, terminated): without its line break and closing full stop, an insert for a file
// name ("%1") read as "the file". The length written; 0, with out empty, when the system
// has no text for it.
size_t system_error_text(DWORD error, char* out, size_t size);
