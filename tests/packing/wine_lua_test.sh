#!/usr/bin/env bash
# Lua programs packed with their modules found by qirpack, run under Wine through the
# launcher and compared with what lua5.4 prints for the same files on this machine:
#  - a Penlight program, packed in one command from Debian's layout (the Linux qirpack,
#    the default search path) and again by qirpack.exe with LUA_PATH_5_4;
#  - the same program with Penlight's folder of links given as pl=... (SRC=ARCHIVE/PATH);
#  - a LuaRocks-style tree through --path/--cpath with a native module built here,
#    --module and --exclude-module;
#  - a link cycle refused, naming the link.
#
#   wine_lua_test.sh QIRPACK_EXE NATIVE_QIRPACK LAUNCHER FIXTURES_DIR APPS_DIR WORK_DIR
set -u
qirpack=$1 native_qirpack=$2 launcher=$3 fixtures=$4 apps=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
export QIR_GLOBAL_TMPDIR
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")

if [ ! -x "$native_qirpack" ] || ! command -v lua5.4 >/dev/null || [ ! -d /usr/share/lua/5.4/pl ]; then
  echo "FAIL needs the native build's qirpack ($native_qirpack), lua5.4 and lua-penlight"
  exit 1
fi

# run_app NAME PROGRAM ARGS...: the packed program's output without carriage returns.
run_app() {
  local name=$1
  shift
  wine "$@" >"$work/$name.raw" 2>"$work/$name.err"
  echo "status $?" >>"$work/$name.raw"
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
}
same_output() { diff -u "$work/$1" "$work/$2" >"$work/$2.diff"; }

# --- Penlight from Debian's layout ----------------------------------------------------
cp -r "$apps/penlight" "$work/penlight"
(cd "$work/penlight" && lua5.4 main.lua one "two words" >"$work/lua.out" 2>"$work/lua.err"
 echo "status $?" >>"$work/lua.out")
(cd "$work/penlight" && "$native_qirpack" -o "$work/penlight.exe" --launcher "$launcher" main.lua) \
  >"$work/native-pack.log" 2>&1
check "the Linux qirpack packs main.lua in one command" test -f "$work/penlight.exe"
# Penlight's own computed requires (require('pl.' .. name)) pack the whole of pl. Its
# pl.path's pcall(require, 'lfs') finds nothing here (Debian's lua-filesystem is not
# installed), so the shipped lfs.dll is left out with a note, as lua5.4 goes without it.
check "its summary counts the modules found and where" \
  log_has native-pack.log "40 modules found (39 in /usr/share/lua/5.4, 1 in .)"
check "and says why the shipped lfs.dll is left out" \
  log_has native-pack.log "optional module 'lfs' not packed: only qirpack's shipped modules have it"
check "a literal require that is not found is one note" \
  log_has native-pack.log "note: module 'no.such.module' not found (required by main.lua:35); not packed"
check "the archive holds Penlight under its module names" \
  bash -c "unzip -l '$work/penlight.exe' 2>/dev/null | grep -q ' pl/OrderedMap.lua$'"
run_app penlight "$work/penlight.exe" one "two words"
check "packed, it prints what lua5.4 main.lua prints" same_output lua.out penlight.out

(cd "$work/penlight" && LUA_PATH_5_4='Z:\usr\share\lua\5.4\?.lua;.\?.lua' \
  run_app winpack "$qirpack" -o "$(win_path "$work/penlight-win.exe")" --launcher "$(win_path "$launcher")" \
  main.lua)
check "qirpack.exe finds the same modules through LUA_PATH_5_4" \
  log_has winpack.out "40 modules found"
run_app penlight-win "$work/penlight-win.exe" one "two words"
check "and its output prints the same" same_output lua.out penlight-win.out

# Penlight's own folder (links to the 5.1 files) placed as pl/: the given files win.
(cd "$work/penlight" && "$native_qirpack" -o "$work/placed.exe" --launcher "$launcher" \
  main.lua /usr/share/lua/5.4/pl=pl) >"$work/placed-pack.log" 2>&1
check "a folder of links placed with SRC=ARCHIVE/PATH packs" test -f "$work/placed.exe"
check "and nothing of it is searched again" log_has placed-pack.log "; 1 module found (1 in .)"
run_app placed "$work/placed.exe" one "two words"
check "that output prints the same too" same_output lua.out placed.out

# --- a LuaRocks-style tree with a native module -----------------------------------------
cp -r "$apps/rocks" "$work/rocks"
mkdir -p "$work/rocks/lua_modules/lib/lua/5.4/alpha"
cp "$fixtures/alpha/util.dll" "$work/rocks/lua_modules/lib/lua/5.4/alpha/util.dll"
(cd "$work/rocks" && wine "$qirpack" -o rocks.exe --launcher "$(win_path "$launcher")" \
  --path 'lua_modules\share\lua\5.4\?.lua;lua_modules\share\lua\5.4\?\init.lua' \
  --cpath 'lua_modules\lib\lua\5.4\?.dll' --module extra --exclude-module gamma main.lua) \
  >"$work/rocks-pack.log" 2>&1
check "the tree packs through --path and --cpath" test -f "$work/rocks/rocks.exe"
check "with the native module counted" log_has rocks-pack.log "1 native module,"
check "and the found modules by place" \
  log_has rocks-pack.log "4 modules found (3 in lua_modules\\share\\lua\\5.4, 1 in lua_modules\\lib\\lua\\5.4)"
check "no note for the excluded module" bash -c "! grep -q gamma '$work/rocks-pack.log'"
run_app rocks "$work/rocks/rocks.exe"
cat >"$work/rocks.expected" <<'EOT'
rockmod.helper and alpha.util
extra: found by name
beta: false
left out: false
status 0
EOT
check "the packed tree runs with its native module" same_output rocks.expected rocks.out

# --- a link cycle ---------------------------------------------------------------------
mkdir -p "$work/cycle/app"
printf 'print(1)\n' >"$work/cycle/app/main.lua"
ln -s .. "$work/cycle/app/parent"
"$native_qirpack" -o "$work/cycle.exe" --launcher "$launcher" "$work/cycle/app" >"$work/cycle.log" 2>&1
echo "status $?" >>"$work/cycle.log"
check "a link that leads back into the packed folder is refused" log_has cycle.log "status 1"
check "naming the link" log_has cycle.log "$work/cycle/app/parent: symbolic link leads into"
finish
