// The runtime's errno for a system error (GetLastError), as the runtime's own calls
// would report it: a name that is taken is EEXIST, a full disk ENOSPC.
#pragma once

#include <windows.h>

int errno_of_system_error(DWORD error);
