/* A module that imports qirdep.dll: its value is the text of the qirdep.dll it got. */
#include "lua.h"

__declspec(dllimport) const char* qirdep_text(void);

__declspec(dllexport) int luaopen_needsdep(lua_State* L) {
  lua_pushstring(L, qirdep_text());
  return 1;
}
