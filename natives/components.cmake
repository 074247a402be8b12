# The third-party components of what the tool ships: the list that the build, the
# install rules and the component manifest are made from (natives/component.cmake says
# what each field means). Paths are relative to each component's source tree. Licences
# are SPDX ids: Debian's copyright files call the MIT licence "Expat" or "MIT/X".

# --- carried by every packed executable: the host's interpreter and its zlib -----------
qir_component(lua PART launcher PACKAGE lua5.4 SOURCE_DIR ${QIR_LUA_SOURCE_DIR}
  CHECK src/lua.h
  LICENSE MIT NOTICE debian/copyright
  FILES lua54.dll)
qir_component(zlib PART launcher PACKAGE libz-mingw-w64 FROM installed
  LICENSE Zlib NOTICE copyright
  FILES zlib1.dll)

# --- linked into every Windows program and DLL: the MinGW-w64 runtime (its C runtime
# library and winpthreads) -------------------------------------------------------------
qir_component(mingw-w64 PART runtime PACKAGE mingw-w64-x86-64-dev FROM installed
  LICENSE ZPL-2.1 NOTICE copyright)

# --- shipped native modules and their Lua companions: each built by qirpack's native
# builder from its source's own rockspec (the one whose version is the source's), and
# FILES exactly what that rockspec gives for Windows. -------------------------------------
qir_component(lua-filesystem PART module PACKAGE lua-filesystem
  LICENSE MIT NOTICE debian/copyright
  FILES lfs.dll)

# Debian's lua-lpeg carries no rockspec: the project keeps one (natives/rockspecs).
qir_component(lua-lpeg PART module PACKAGE lua-lpeg
  LICENSE MIT NOTICE debian/copyright CHECK lpcap.c
  ROCKSPEC ${CMAKE_CURRENT_LIST_DIR}/rockspecs/lpeg-1.0.2-1.rockspec
  FILES lpeg.dll re.lua)

# socket.core over Winsock (its mingw32 table: wsocket.c, ws2_32); the rockspec's
# POSIX-only socket.unix and socket.serial are not built for Windows.
qir_component(luasocket PART module PACKAGE luasocket
  LICENSE MIT NOTICE debian/copyright
  FILES socket/core.dll mime/core.dll socket.lua mime.lua ltn12.lua
        socket/ftp.lua socket/headers.lua socket/http.lua socket/smtp.lua socket/tp.lua socket/url.lua)

# The source's rockspec disables, for Windows, what MinGW-w64's runtime supports: the
# project keeps one of its own (natives/rockspecs says why).
qir_component(lua-cjson PART module PACKAGE lua-cjson
  LICENSE MIT NOTICE debian/copyright CHECK lua_cjson.c
  ROCKSPEC ${CMAKE_CURRENT_LIST_DIR}/rockspecs/lua-cjson-2.1.0-1.rockspec
  FILES cjson.dll cjson/util.lua)

qir_component(lua-term PART module PACKAGE lua-term
  LICENSE MIT NOTICE debian/copyright
  FILES term/core.dll term/init.lua term/colors.lua term/cursor.lua)

# lyaml (Debian's lua-yaml) over libyaml, which is linked into yaml.dll: the source's
# rockspec is of build type command, so the project keeps one of its own
# (natives/rockspecs), whose external dependency YAML is the library part libyaml.
qir_component(lua-yaml PART module PACKAGE lua-yaml
  LICENSE MIT NOTICE debian/copyright CHECK ext/yaml/yaml.c
  ROCKSPEC ${CMAKE_CURRENT_LIST_DIR}/rockspecs/lyaml-6.2.8-1.rockspec
  LINKS YAML=libyaml
  FILES yaml.dll lyaml/init.lua lyaml/explicit.lua lyaml/functional.lua lyaml/implicit.lua)

# --- linked into a shipped module, built here as a static library -------------------------
qir_component(libyaml PART library PACKAGE libyaml
  LICENSE MIT NOTICE debian/copyright CHECK src/api.c)
