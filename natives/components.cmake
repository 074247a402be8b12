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

# --- shipped native modules and their Lua companions, installed as Debian installs them -
qir_component(lua-filesystem PART module PACKAGE lua-filesystem
  LICENSE MIT NOTICE debian/copyright
  MODULE lfs SOURCES src/lfs.c)

qir_component(lua-lpeg PART module PACKAGE lua-lpeg
  LICENSE MIT NOTICE debian/copyright
  MODULE lpeg SOURCES lpcap.c lpcode.c lpprint.c lptree.c lpvm.c
  LUA re=re.lua)

# socket.core over Winsock (wsocket.c, ws2_32); Debian's socket.unix and socket.serial
# are POSIX-only.
qir_component(luasocket PART module PACKAGE luasocket
  LICENSE MIT NOTICE debian/copyright
  MODULE socket.core
    SOURCES src/luasocket.c src/timeout.c src/buffer.c src/io.c src/auxiliar.c
            src/compat.c src/options.c src/inet.c src/wsocket.c src/except.c
            src/select.c src/tcp.c src/udp.c
    LIBRARIES ws2_32
  MODULE mime.core SOURCES src/mime.c src/compat.c
  LUA socket=src/socket.lua mime=src/mime.lua ltn12=src/ltn12.lua
      socket.ftp=src/ftp.lua socket.headers=src/headers.lua socket.http=src/http.lua
      socket.mbox=src/mbox.lua socket.smtp=src/smtp.lua socket.tp=src/tp.lua
      socket.url=src/url.lua)

qir_component(lua-cjson PART module PACKAGE lua-cjson
  LICENSE MIT NOTICE debian/copyright
  MODULE cjson SOURCES lua_cjson.c strbuf.c fpconv.c
  LUA cjson.util=lua/cjson/util.lua)
