#!/usr/bin/env bash
# A real application from Debian's archive, packed as a new user packs it and compared
# with native lua5.4 on workloads of its own. The application's command script (or, for
# a library, the main.lua a user writes for it, in tests/apps/APP/ with the files it
# runs from disk) is main.lua of a folder, where `lua5.4 main.lua` works with its modules found through
# LUA_PATH_5_4/LUA_CPATH_5_4 (the unpacked packages: the tools' modules are installed for
# Lua 5.1 and 5.4); there it is packed with one plain command, `qirpack -o APP.exe
# main.lua`, no --module and no --path: the Windows lfs.dll and the other native modules
# come from qirpack's shipped folder. Each workload runs natively and then packed under
# Wine, in the same fresh folder, and must give the same standard output, exit status
# and written files. Only what Windows itself changes is normalised, each named where
# it is done:
#  - line ends: Windows' text mode writes CRLF for LF (stdout, stderr, written files);
#  - paths: a path the program prints is Wine's Z:\... form of the same folder, with
#    backslashes where a Linux program prints slashes, and the work folder in its own
#    case where a program lowers it (ldoc, on Windows);
#  - colour: luacheck colours its report on Linux and not on Windows, so its workloads
#    ask for --no-color on both sides.
#
#   real_app_test.sh APP NATIVE_QIRPACK LAUNCHER DEBIAN_DIR WORK_DIR
#
# APP is luacheck, ldoc, luarocks, wsapi or luassert; DEBIAN_DIR is where fetch_apps.sh
# unpacks them.
set -u
app=$1 qirpack=$2 launcher=$3 debian=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
export QIR_GLOBAL_TMPDIR
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")
unset QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN QIR_GLOBAL_DEBUG

if [ ! -x "$qirpack" ] || ! command -v lua5.4 >/dev/null || [ ! -d /usr/share/lua/5.4/pl ]; then
  echo "FAIL needs the native build's qirpack ($qirpack), lua5.4 and lua-penlight"
  exit 1
fi
bash "$here/fetch_apps.sh" "$debian" || { echo "FAIL cannot fetch the applications from Debian's archive"; exit 1; }
root=$debian/root
export LUA_PATH_5_4="$root/usr/share/lua/5.4/?.lua;$root/usr/share/lua/5.4/?/init.lua;$root/usr/share/lua/5.1/?.lua;$root/usr/share/lua/5.1/?/init.lua;;"
export LUA_CPATH_5_4="$root/usr/lib/x86_64-linux-gnu/lua/5.4/?.so;;"

# --- packing --------------------------------------------------------------------------
mkdir -p "$work/$app"
if [ -d "$here/$app" ]; then
  cp -r "$here/$app/." "$work/$app/"
else
  cp "$root/usr/bin/$app" "$work/$app/main.lua"
fi
(cd "$work/$app" && lua5.4 main.lua --help >/dev/null 2>&1)
check "lua5.4 main.lua runs $app natively" test $? -le 1
(cd "$work/$app" && "$qirpack" -o "$app.exe" --launcher "$launcher" main.lua) >"$work/pack.log" 2>&1
check "qirpack -o $app.exe main.lua packs it in one command" test -f "$work/$app/$app.exe"
if [ "$app" != luassert ]; then
  check "with the Windows LuaFileSystem from the shipped folder" \
    grep -q '^  native module lfs.dll: shipped with qirpack' "$work/pack.log"
fi
exe=$work/$app/$app.exe

# A path as the packed program prints it, Wine's drive Z: and backslashes (doubled where
# the program quotes the string with %q), in the form the Linux program prints.
unix_paths() { sed -e 's#[Zz]:\\\\#/#g' -e 's#\\\\#/#g' -e 's#[Zz]:\\#/#g' -e 's#\\#/#g'; }
# Penlight's path.normcase, and so ldoc, lowers the case of a whole path on Windows: the
# work folder, which comes from the checkout's path, is given back its own case.
work_pattern=$(printf '%s' "$work" | sed -e 's/[][\\.*^$#]/\\&/g')
work_text=$(printf '%s' "$work" | sed -e 's/[\\&#]/\\&/g')
work_case() { sed -e "s#$work_pattern#$work_text#gI"; }
no_cr() { tr -d '\r'; }

# workload NAME SETUP ARGS...: runs `lua5.4 main.lua ARGS` in a fresh folder made by the
# function SETUP with a copy of the application's folder (main.lua, so that the program
# names itself main.lua, as the packed one does from its chunk name, and the files it
# runs from disk), keeps what it printed and wrote, then the packed program with the
# same ARGS in the same folder made afresh, and compares the two.
# $compare_stderr set to 1 compares the standard error streams as well.
compare_stderr=0
workload() {
  local name=$1 setup=$2
  shift 2
  local run=$work/run/$app side
  for side in native packed; do
    rm -rf "$run" && mkdir -p "$run" && (cd "$run" && "$setup") &&
      (cd "$work/$app" && find . -type f ! -name "$app.exe" -exec cp --parents {} "$run/" \;)
    find "$run" -type f | sort >"$work/$name.before"
    if [ "$side" = native ]; then
      (cd "$run" && lua5.4 main.lua "$@" >"$work/$name.$side.out" 2>"$work/$name.$side.err" </dev/null)
      echo "status $?" >>"$work/$name.$side.out"
    else
      (cd "$run" && wine "$exe" "$@" >"$work/$name.raw.out" 2>"$work/$name.raw.err" </dev/null)
      echo "status $?" >>"$work/$name.raw.out"
      no_cr <"$work/$name.raw.out" | unix_paths | work_case >"$work/$name.$side.out"
      no_cr <"$work/$name.raw.err" | unix_paths | work_case >"$work/$name.$side.err"
    fi
    # What it wrote: every file that was not there before, as text without CRs.
    rm -rf "$work/$name.$side.files" && mkdir -p "$work/$name.$side.files"
    find "$run" -type f | sort | comm -13 "$work/$name.before" - | while read -r f; do
      mkdir -p "$(dirname "$work/$name.$side.files/${f#"$run"/}")"
      no_cr <"$f" >"$work/$name.$side.files/${f#"$run"/}"
    done
  done
  local same=1
  diff -u "$work/$name.native.out" "$work/$name.packed.out" >"$work/$name.diff" || same=0
  diff -ru "$work/$name.native.files" "$work/$name.packed.files" >>"$work/$name.diff" || same=0
  if [ "$compare_stderr" = 1 ]; then
    diff -u "$work/$name.native.err" "$work/$name.packed.err" >>"$work/$name.diff" || same=0
  fi
  local files
  files=$(find "$work/$name.native.files" -type f | wc -l)
  if [ "$same" = 1 ]; then
    echo "ok   $name: $(tail -n 1 "$work/$name.native.out"), $(($(wc -l <"$work/$name.native.out") - 1)) lines, $files file(s) written"
    passed=$((passed + 1))
  else
    fail "$name differs from lua5.4 (- native, + packed):"
    head -n 60 "$work/$name.diff"
  fi
}

nothing() { :; }

case $app in
luacheck)
  lint_files() {
    printf 'local unused = 1\nprint(undefined_global)\nlocal function f(a) return end\nreturn f\n' >warn.lua
    printf 'local M = {}\nfunction M.add(a, b) return a + b end\nreturn M\n' >clean.lua
    printf 'local x = \n' >broken.lua
    mkdir -p src/sub && cp warn.lua src/one.lua && cp clean.lua src/sub/two.lua
  }
  compare_stderr=1
  workload version nothing --version
  workload lint-warnings lint_files --no-color warn.lua
  workload lint-codes lint_files --no-color --codes --ranges clean.lua warn.lua broken.lua
  workload lint-plain lint_files --no-color --formatter plain warn.lua broken.lua
  workload lint-folder lint_files --no-color src
  ;;
ldoc)
  doc_files() {
    printf -- '--- A small module.\n-- @module m\nlocal M = {}\n\n--- Adds two numbers.\n-- @param a first\n-- @param b second\n-- @return the sum\nfunction M.add(a, b) return a + b end\n\nreturn M\n' >m.lua
    mkdir -p src
    printf -- '--- Shapes.\n-- @module shapes\nlocal shapes = {}\n--- The area of a circle.\n-- @tparam number r the radius\nfunction shapes.circle(r) return 3.14 * r * r end\nreturn shapes\n' >src/shapes.lua
    cp m.lua src/m.lua
  }
  # --testing leaves the date and the version out of the pages: both runs write the same.
  workload one-module doc_files --testing -d out m.lua
  workload project doc_files --testing -d out -p demo -t 'Demo API' src
  workload dump doc_files --testing --filter pl.pretty.dump m.lua
  workload missing-file doc_files --testing -d out nosuch.lua
  ;;
luarocks)
  rock_files() {
    printf 'package = "demo"\nversion = "1.0-1"\nsource = { url = "git://example.invalid/demo.git" }\ndescription = { summary = "A demo", license = "MIT" }\ndependencies = { "lua >= 5.1" }\nbuild = { type = "builtin", modules = { demo = "src/demo.lua" } }\n' >demo-1.0-1.rockspec
    printf 'package = "bad"\n' >bad-1.0-1.rockspec
    mkdir -p src && printf 'return {}\n' >src/demo.lua
  }
  # Its standard error holds a warning that names the interpreter it looks for, which a
  # packed program does not have: only standard output is compared.
  workload version nothing --version
  workload help nothing help
  workload lint-good rock_files lint demo-1.0-1.rockspec
  workload lint-bad rock_files lint bad-1.0-1.rockspec
  workload write-rockspec rock_files write_rockspec --lua-versions=5.4 --license=MIT --summary=Demo demo2 1.0 src
  workload config rock_files config lua_version
  # No JSON library here: lua5.4 says so, and so must the packed program rather than take
  # the cjson that qirpack ships.
  workload config-json rock_files config --json rocks_servers
  ;;
wsapi)
  # The application module that WSAPI's normalize_app requires by the name it is given.
  workload get nothing /path ada
  workload default nothing
  ;;
luassert)
  # The project's module from ./src through the runner's own package.path, its specs and
  # the runner's helpers run from disk.
  project_files() {
    mkdir -p src spec
    printf 'local M = {}\nfunction M.add(a, b) return a + b end\nfunction M.each(t, f) for _, v in ipairs(t) do f(v) end end\nreturn M\n' >src/calc.lua
    printf 'local h = ...\nlocal assert, spy = h.assert, h.spy\nlocal calc = require "calc"\nassert.are.equal(5, calc.add(2, 3))\nlocal s = spy.new(function() end)\ncalc.each({1, 2, 3}, s)\nassert.spy(s).was.called(3)\nassert.spy(s).was.called_with(2)\n' >spec/calc_spec.lua
    printf 'local h = ...\nh.assert.are.equal(7, require("calc").add(2, 3))\n' >spec/fail_spec.lua
    printf 'local h = ...\nlocal s = h.stub(os, "getenv").returns("stubbed")\nh.assert.are.equal("stubbed", os.getenv("HOME"))\ns:revert()\n' >spec/stub_spec.lua
  }
  workload pass project_files spec/calc_spec.lua spec/stub_spec.lua
  workload fail project_files spec/calc_spec.lua spec/fail_spec.lua
  ;;
*)
  echo "usage: $0 luacheck|ldoc|luarocks|wsapi|luassert NATIVE_QIRPACK LAUNCHER DEBIAN_DIR WORK_DIR" >&2
  exit 2
  ;;
esac
finish
