/* A library fixture for the probe's payload: a tiny DLL with no runtime, whose size
   is set by a block of data so that the fixtures differ in size and chunk count. */
#include <windows.h>

__declspec(dllexport) const unsigned char qir_fixture_data[QIR_FIXTURE_PAD] = {QIR_FIXTURE_ID};

__declspec(dllexport) int qir_fixture_id(void) { return qir_fixture_data[0]; }

BOOL WINAPI qir_fixture_entry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
