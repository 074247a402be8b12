/* An all-in-one library: two modules, multi.a and multi.b, in multi.dll. */
#include "lua.h"

__declspec(dllexport) int luaopen_multi_a(lua_State* L) {
  lua_pushstring(L, "multi.a");
  return 1;
}

__declspec(dllexport) int luaopen_multi_b(lua_State* L) {
  lua_pushstring(L, "multi.b");
  return 1;
}
