// The system's verdict on a file's signature: WinVerifyTrust, from wintrust.dll loaded
// when an update first needs it (the host imports nothing that only an update uses).
#pragma once

#include <windows.h>

enum class signature_verdict {
  verified,     // the system vouches for the signature
  refused,      // the system does not; its status (an HRESULT) says why
  unavailable,  // the system offers no verification: no wintrust.dll, or no WinVerifyTrust in it
};

// Verifies the signature of the file open as file, read through that handle; path names
// it to the system. *status gets WinVerifyTrust's result where there is one.
signature_verdict verify_signature(HANDLE file, const wchar_t* path, LONG* status);
