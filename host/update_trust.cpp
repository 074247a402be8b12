#include "host/update_trust.h"

// wintrust.h needs the types of windows.h first.
#include <softpub.h>
#include <wintrust.h>

signature_verdict verify_signature(HANDLE file, const wchar_t* path, LONG* status) {
  // From the system's folder only: never a wintrust.dll beside the program or in the
  // current directory.
  HMODULE wintrust = LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!wintrust) return signature_verdict::unavailable;
  using verify_fn = LONG(WINAPI*)(HWND, GUID*, void*);
  auto verify = reinterpret_cast<verify_fn>(reinterpret_cast<void*>(GetProcAddress(wintrust, "WinVerifyTrust")));
  if (!verify) {
    FreeLibrary(wintrust);
    return signature_verdict::unavailable;
  }
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path;
  file_info.hFile = file;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  // An update runs unattended: no revocation lists fetched while it waits.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  *status = verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  verify(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  FreeLibrary(wintrust);
  return *status == ERROR_SUCCESS ? signature_verdict::verified : signature_verdict::refused;
}
