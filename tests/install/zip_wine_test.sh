#!/usr/bin/env bash
# The Windows zip as a Windows developer uses it: cpack makes qir-VERSION-win64.zip from
# the two builds; a Windows program unpacks it into C:\Program Files\Q ir ü\; then the
# unpacked qirpack.exe alone (no --launcher, no --lua) packs three projects: a command-line
# program with modules, a data file and a recording run, one with the shipped native
# modules, and a windowed one with an icon. Each runs under Wine, and each is the same
# bytes as the Linux qirpack writes for the same inputs. The same qirpack.exe in a flat
# folder (qirpack.exe, qirl.exe, lua\5.4\) finds the same; one without lua.exe beside it
# records with the lua.exe or lua5.4.exe on PATH, and says which.
#
#   zip_wine_test.sh NATIVE_BUILD WINDOWS_BUILD UNZIP_EXE ICON WORK_DIR VERSION
set -u
native=$1 windows=$2 unzip_exe=$3 icon=$4 work=$5 version=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/wine_lib.sh"
fresh_work
linux_qirpack=$native/tools/qirpack/qirpack
launcher=$windows/qirl.exe
for need in "$linux_qirpack" "$native/CPackConfig.cmake" "$launcher"; do
  [ -e "$need" ] || { echo "FAIL needs $need (build both trees first)"; exit 1; }
done
command -v lua5.4 >/dev/null || { echo "FAIL needs lua5.4 (scripts/install-deps.sh)"; exit 1; }

# --- the zip, unpacked on the Windows side ------------------------------------------------
(cd "$work" && cpack -G ZIP --config "$native/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL cpack"; exit 1; }
zip=$work/package/qir-$version-win64.zip
check "cpack makes $(basename "$zip")" test -f "$zip"
win_dest='C:\Program Files\Q ir ü'
dest="$WINEPREFIX/drive_c/Program Files/Q ir ü"
rm -rf "$dest"
run unzip "$unzip_exe" "$(win_path "$zip")" "$win_dest"
expect_status unzip 0
for file in bin/qirpack.exe bin/qirl.exe bin/lua.exe bin/lua54.dll share/qir/lua/5.4/include/lua.h \
  share/qir/lua/5.4/lib/liblua54.dll.a share/doc/qir/README.md \
  share/doc/qir/LICENSE share/doc/qir/THIRD-PARTY.md share/doc/qir/CHANGELOG.md share/doc/qir/qirpack.txt; do
  check "the zip holds $file" test -f "$dest/$file"
done
check "its launcher is the build's" cmp "$dest/bin/qirl.exe" "$launcher"
# Each file of its modules' folder is the Windows build's staged copy (which the modules
# component installs; install_layout_test checks that it holds the component list's).
same_as_staged() {
  local file
  while read -r file; do
    cmp -s "$dest/share/qir/lua/5.4/$file" "$windows/share/qir/lua/5.4/$file" || { echo "differs: $file"; return 1; }
  done < <(cd "$dest/share/qir/lua/5.4" && find . -type f | sed 's|^\./||')
}
check "its shipped modules are the build's" same_as_staged
check "its manual page is text that names every option" grep -q -- '--no-error-box' "$dest/share/doc/qir/qirpack.txt"
qirpack="$dest/bin/qirpack.exe"
run version "$qirpack" --version
check "qirpack.exe --version names the launcher beside it" \
  log_has version.out "launcher: $version ($win_dest\\bin\\qirl.exe)"

# --- three projects, packed with the zip's tools and with the Linux qirpack --------------
mkdir -p "$work/cli/lib" "$work/cli/plugins" "$work/cli/data" "$work/natives" "$work/windowed"
cat >"$work/cli/main.lua" <<'LUA'
-- A module, a data file, and a plugin whose name only a run tells.
local util = require("lib.util")
local plugin = require(os.getenv("APP_PLUGIN") or "plugins.basic")
local text = qir and qir.read("data/greeting.txt") or io.open("data/greeting.txt"):read("a")
print(util.shout(text), plugin.name, ...)
LUA
printf 'return { shout = function(s) return (s:gsub("%%s+$", ""):upper()) end }\n' >"$work/cli/lib/util.lua"
printf 'return { name = "basic" }\n' >"$work/cli/plugins/basic.lua"
printf 'hello from the zip\n' >"$work/cli/data/greeting.txt"
cat >"$work/natives/main.lua" <<'LUA'
local lfs, lpeg, cjson = require("lfs"), require("lpeg"), require("cjson")
print(lfs.attributes(".", "mode"), lpeg.match(lpeg.C(lpeg.R("09") ^ 1), "2026 and on"), cjson.encode({zip = true}))
LUA
cat >"$work/windowed/main.lua" <<'LUA'
local out = assert(io.open(arg[1], "w"))
out:write("windowed ", arg[0]:match("[^\\/]+$"), "\n")
out:close()
LUA
# project NAME ARGS...: packs work/NAME from inside its folder with the zip's qirpack.exe
# into work/zip/NAME.exe and with the Linux qirpack into work/linux/NAME.exe (one base
# name: the version record names the output).
mkdir -p "$work/zip" "$work/linux"
project() {
  local name=$1
  shift
  (cd "$work/$name" && wine "$qirpack" -o "$(win_path "$work/zip/$name.exe")" "$@" \
    >"$work/$name.pack.out" 2>"$work/$name.pack.err" </dev/null)
  status=$?
  expect_status "$name.pack" 0
  (cd "$work/$name" && "$linux_qirpack" -o "$work/linux/$name.exe" --launcher "$launcher" "$@" \
    >"$work/$name.linux.log" 2>&1 </dev/null) || fail "$name: the Linux qirpack: $(cat "$work/$name.linux.log")"
  check "$name: the zip's qirpack.exe writes the Linux qirpack's bytes" cmp "$work/zip/$name.exe" "$work/linux/$name.exe"
}

project cli main.lua data=data --record -- one
check "cli: the recording run uses the lua.exe beside qirpack.exe" \
  log_has cli.pack.err "qirpack: recording with $win_dest\\bin\\lua.exe (beside qirpack)"
check "cli: the run's plugin is packed" log_has cli.pack.out "  recorded: 1 entry added (plugins/basic.lua)"
run cli "$work/zip/cli.exe" one
expect_status cli 0
printf 'HELLO FROM THE ZIP\tbasic\tone\n' | expect_output cli

project natives main.lua
for module in lfs.dll lpeg.dll cjson.dll; do
  check "natives: $module comes from the zip's shipped modules" \
    log_has natives.pack.out "native module $module: shipped with qirpack, $win_dest\\share\\qir\\lua\\5.4\\$module"
done
run natives "$work/zip/natives.exe"
expect_status natives 0
printf 'directory\t2026\t{"zip":true}\n' | expect_output natives

cp "$icon" "$work/windowed/app.ico"
project windowed --windowed --icon app.ico --file-version 1.2.3.4 main.lua
run windowed "$work/zip/windowed.exe" "$(win_path "$work/windowed.txt")"
expect_status windowed 0
check "windowed: it ran" test "$(tr -d '\r' <"$work/windowed.txt")" = "windowed windowed.exe"

# --- a flat folder: qirpack.exe, qirl.exe, lua.exe and lua\5.4\ side by side ---------------
flat="$WINEPREFIX/drive_c/flat"
rm -rf "$flat"
mkdir -p "$flat/lua"
cp "$dest"/bin/* "$flat/"
cp -r "$dest/share/qir/lua/5.4" "$flat/lua/5.4"
mkdir -p "$work/flat"
(cd "$work/natives" && wine "$flat/qirpack.exe" -o "$(win_path "$work/flat/natives.exe")" main.lua \
  >"$work/flat.out" 2>&1 </dev/null)
check "a flat folder's qirpack.exe finds its launcher and modules: the same bytes" \
  cmp "$work/flat/natives.exe" "$work/linux/natives.exe"

# --- the recording run's interpreter without lua.exe beside qirpack.exe ---------------------
bare="$WINEPREFIX/drive_c/bare"
lua54="$WINEPREFIX/drive_c/lua54"
rm -rf "$bare" "$lua54"
mkdir -p "$bare" "$lua54"
cp "$dest/bin/qirpack.exe" "$dest/bin/qirl.exe" "$bare/"
cp "$dest/bin/lua54.dll" "$lua54/"
cp "$dest/bin/lua.exe" "$lua54/lua5.4.exe"
# WINEPATH ("" for none), and what qirpack.exe says it records with, or the error.
while IFS='|' read -r winepath said; do
  (cd "$work/cli" && WINEPATH=$winepath wine 'C:\bare\qirpack.exe' -o "$(win_path "$work/bare.exe")" main.lua \
    data=data --record -- one >"$work/bare.out" 2>"$work/bare.err" </dev/null)
  check "with PATH '$winepath': $said" log_has bare.err "$said"
done <<EOF
|no Lua interpreter for --record: no --lua PATH given, no lua.exe beside qirpack (C:\\bare\\lua.exe), and neither lua.exe nor lua5.4.exe on PATH
C:\\lua54|recording with C:\\lua54\\lua5.4.exe (on PATH)
C:\\lua54;$win_dest\\bin|recording with $win_dest\\bin\\lua.exe (on PATH)
EOF
rm -rf "$dest" "$flat" "$bare" "$lua54"
finish
