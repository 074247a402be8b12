/* A module whose open function (FIXTURE_OPEN) returns a string naming it (FIXTURE_TEXT). */
#include "lua.h"

__declspec(dllexport) int FIXTURE_OPEN(lua_State* L) {
  lua_pushstring(L, FIXTURE_TEXT);
  return 1;
}
