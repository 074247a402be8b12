#!/usr/bin/env bash
# qirpack --build-native from Debian's source trees and their rockspecs: what the Linux
# qirpack builds at pack time is, byte for byte, what the build ships (whose modules'
# own test scripts run packed under Wine in shipped_*_test), lua-term's built module
# runs packed under Wine, a second pack compiles nothing, each kind of failure gives a
# message and status 1 with nothing packed, and the Windows qirpack.exe without a
# MinGW-w64 on its PATH says so.
#
#   build_native_test.sh QIRPACK QIRPACK_EXE FAKE_GCC LAUNCHER MODULES_DIR LPEG_ROCKSPEC CJSON_ROCKSPEC
#                        WORK_DIR lfs=TREE lpeg=TREE socket=TREE cjson=TREE term=TREE
#
# FAKE_GCC is a Windows stand-in for a MinGW-w64 gcc.exe (fake_gcc.c), with which
# qirpack.exe's --build-native runs its whole course under Wine.
set -u
qirpack=$1 qirpack_exe=$2 fake_gcc=$3 launcher=$4 modules=$5 lpeg_rockspec=$6 cjson_rockspec=$7 work=$8
shift 8
declare -A tree=()
for arg in "$@"; do tree[${arg%%=*}]=${arg#*=}; done
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp" "$work/bin"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
export QIR_GLOBAL_TMPDIR XDG_CACHE_HOME=$work/cache
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")
unset QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN QIR_GLOBAL_DEBUG QIRPACK_CACHE

# The cross compiler, behind a wrapper that writes down each run: a compile (-c) or a
# link (-shared) is a compiler run; the queries of the toolchain's identity are not.
real_cc=$(command -v x86_64-w64-mingw32-gcc-posix)
cat >"$work/bin/x86_64-w64-mingw32-gcc-posix" <<EOF
#!/bin/sh
case " \$* " in *" -c "*|*" -shared "*) echo "\$*" >>"$work/compiler-runs.log" ;; esac
exec "$real_cc" "\$@"
EOF
chmod +x "$work/bin/x86_64-w64-mingw32-gcc-posix"
export PATH=$work/bin:$PATH
runs() { [ -f "$work/compiler-runs.log" ] && grep -c '' "$work/compiler-runs.log" || echo 0; }

# pack_built NAME SOURCE...: NAME.exe from NAME/main.lua with each SOURCE built; the
# search sees no other module (an empty path and cpath), so only built ones are packed.
pack_built() {
  local name=$1
  shift
  local args=()
  for source in "$@"; do args+=(--build-native "$source"); done
  "$qirpack" -o "$work/$name.exe" --launcher "$launcher" --path '' --cpath '' "${args[@]}" "$work/$name" \
    >"$work/$name.pack.log" 2>&1
}
main_requiring() {  # NAME MODULE...
  local name=$1
  shift
  mkdir -p "$work/$name"
  : >"$work/$name/main.lua"
  for module in "$@"; do echo "require '$module'" >>"$work/$name/main.lua"; done
}
# same_as_shipped NAME ENTRY...: each entry of NAME.exe is the shipped file, byte for byte.
same_as_shipped() {
  local name=$1
  shift
  for entry in "$@"; do
    check "$name: $entry as built at pack time is the shipped one" \
      cmp -s <(unzip -p "$work/$name.exe" "$entry" 2>/dev/null) "$modules/$entry"
  done
}

# --- the shipped modules' sources, built at pack time ------------------------------------
# LPeg with the project's rockspec beside Debian's tree (which carries none); lua-cjson
# with the project's too, in place of the source's (see natives/rockspecs).
cp -rL "${tree[lpeg]}" "$work/lpeg-src" && cp "$lpeg_rockspec" "$work/lpeg-src/"
cp -rL "${tree[cjson]}" "$work/cjson-src" && cp "$cjson_rockspec" "$work/cjson-src/lua-cjson-2.1.0-1.rockspec"
while IFS='|' read -r name source modules_required entries; do
  main_requiring "$name" ${modules_required//,/ }
  if pack_built "$name" "$source"; then
    same_as_shipped "$name" ${entries//,/ }
  else
    fail "$name: qirpack --build-native $source: $(cat "$work/$name.pack.log")"
  fi
done <<EOF
lfs|${tree[lfs]}|lfs|lfs.dll
lpeg|$work/lpeg-src|lpeg,re|lpeg.dll,re.lua
socket|${tree[socket]}|socket,socket.http,mime|socket/core.dll,mime/core.dll,socket.lua,socket/http.lua,mime.lua,ltn12.lua
cjson|$work/cjson-src|cjson,cjson.util|cjson.dll,cjson/util.lua
term|${tree[term]}|term|term/core.dll,term/init.lua,term/colors.lua,term/cursor.lua
EOF
check "--list shows the built entries with the origin built" \
  grep -qx 'origin: built socket/core.dll' <("$qirpack" --list "$work/socket.exe")
# Debian's lua-cjson with its own rockspec builds too (its win32 table's define included).
main_requiring cjson-own cjson
check "lua-cjson from its own rockspec packs" pack_built cjson-own "${tree[cjson]}"

# --- a second pack with the same sources compiles nothing --------------------------------
rm -rf "$work/cache" "$work/compiler-runs.log"
cp "$here/term_test.lua" "$work/term/main.lua"
cp "$here/checks.lua" "$work/term/"
pack_built term "${tree[term]}" || fail "term: $(cat "$work/term.pack.log")"
first=$(runs)
cp "$work/term.exe" "$work/term-first.exe"
pack_built term "${tree[term]}" || fail "term again: $(cat "$work/term.pack.log")"
check "the first pack compiled lua-term (compile and link: $first runs)" test "$first" = 2
check "the second pack compiled nothing" test "$(runs)" = "$first"
check "the second pack says it took the cache" grep -q 'lua-term 0.7-1 .*taken from the cache' "$work/term.pack.log"
check "both packs wrote the same bytes" cmp -s "$work/term.exe" "$work/term-first.exe"
# A changed source is a new build.
cp -rL "${tree[term]}" "$work/term-changed"
echo '/* changed */' >>"$work/term-changed/core.c"
pack_built term "$work/term-changed" || fail "term changed: $(cat "$work/term.pack.log")"
check "a changed source compiles again" test "$(runs)" = $((first + 2))

# --- the built module runs packed --------------------------------------------------------
pack_built term "${tree[term]}" || fail "term: $(cat "$work/term.pack.log")"
run term "$work/term.exe"
check "lua-term built at pack time passes its test packed under Wine" grep -qx 'term: all checks passed' "$work/term.out"

# --- a .qir archive with a built module, run by the stock launcher --------------------------
"$qirpack" --archive -o "$work/term.qir" --path '' --cpath '' --build-native "${tree[term]}" "$work/term" \
  >"$work/term-archive.pack.log" 2>&1 || fail "term.qir: $(cat "$work/term-archive.pack.log")"
run term-archive "$launcher" "$(win_path "$work/term.qir")"
check "a .qir archive with lua-term built in runs under the stock launcher" \
  grep -qx 'term: all checks passed' "$work/term-archive.out"

# --- failures: a message, status 1, nothing packed ----------------------------------------
rock() {  # NAME ROCKSPEC_TEXT [C_SOURCE]: a rock folder NAME-1.0 with demo-1.0-1.rockspec
  mkdir -p "$work/rocks/$1-1.0"
  printf '%s\n' "$2" >"$work/rocks/$1-1.0/demo-1.0-1.rockspec"
  [ $# -lt 3 ] || printf '%s\n' "$3" >"$work/rocks/$1-1.0/demo.c"
}
rock make "package='demo' version='1.0-1' build={type='make'}"
rock syntax "package='demo' version='1.0-1'
build = {"
rock execute "os.execute('touch $work/rockspec-ran') package='demo' version='1.0-1' build={}"
rock broken "package='demo' version='1.0-1' build={modules={demo='demo.c'}}" 'int luaopen_demo(void) { return undeclared_name; }'
rock external "package='demo' version='1.0-1' external_dependencies={YAML={library='yaml'}}
build={modules={demo={sources='demo.c', libraries={'yaml'}}}}" 'int luaopen_demo(void) { return 0; }'
main_requiring failing demo
while IFS='|' read -r case rock path want; do
  rm -f "$work/failing.exe"
  PATH=$path "$qirpack" -o "$work/failing.exe" --launcher "$launcher" --build-native "$work/rocks/$rock-1.0" \
    "$work/failing" >"$work/$case.log" 2>&1
  status=$?
  check "$case: exit status 1 ($status)" test "$status" = 1
  check "$case: the message says '$want'" grep -qF -- "$want" "$work/$case.log"
  check "$case: nothing is packed" test ! -e "$work/failing.exe"
done <<EOF
make|make|$PATH|has build type 'make': qirpack builds rocks of type builtin only
make|make|$PATH|--cpath 'DIR/?.dll'
syntax|syntax|$PATH|refused: demo-1.0-1.rockspec:3: unexpected symbol near <eof>
execute|execute|$PATH|refused: demo-1.0-1.rockspec:1: attempt to index a nil value (global 'os')
compile-error|broken|$PATH|undeclared (first use in this function)
compile-error|broken|$PATH|command: '$work/bin/x86_64-w64-mingw32-gcc-posix' -O3 -DNDEBUG -w -std=gnu99 -DLUA_BUILD_AS_DLL
external|external|$PATH|give its folder as YAML_DIR=DIR
no-compiler|broken|$work/no-such-folder|install Debian's gcc-mingw-w64-x86-64-posix
EOF
check "the rockspec that calls os.execute ran nothing" test ! -e "$work/rockspec-ran"

# --- a Linux build found where a Windows DLL is needed: the note says how to build it ----
mkdir -p "$work/linux/system" "$work/needs-system"
printf '\177ELF\002\001\001\000' >"$work/linux/system/core.so"
echo "require 'system.core'" >"$work/needs-system/main.lua"
"$qirpack" -o "$work/needs-system.exe" --launcher "$launcher" --path '' --cpath "$work/linux/?.so" "$work/needs-system" \
  >"$work/needs-system.log" 2>&1
check "a .so found for system.core: the note names --build-native and where a rock's source comes from" \
  grep -qF "found as $work/linux/system/core.so, which is not a Windows DLL (no MZ header): not packed; it cannot run on Windows x64. Build the module for Windows from its rock's source with --build-native SOURCE (a folder or archive that holds the rockspec: from luarocks download --source ROCK, apt-get source PACKAGE, or a git checkout)" \
  "$work/needs-system.log"

# --- the Windows qirpack.exe, with no MinGW-w64 on Wine's PATH -----------------------------
run exe-no-compiler "$qirpack_exe" -o "$(win_path "$work/failing.exe")" --launcher "$(win_path "$launcher")" \
  --build-native "$(win_path "${tree[term]}")" "$(win_path "$work/failing")"
check "qirpack.exe without a compiler: exit status 1 ($status)" test "$status" = 1
check "qirpack.exe says that it finds no MinGW-w64 on PATH" \
  grep -qF "no MinGW-w64 compiler for x86_64 on PATH (x86_64-w64-mingw32-gcc.exe or gcc.exe)" \
  "$work/exe-no-compiler.err"

# --- qirpack.exe with a MinGW-w64 gcc.exe on its PATH: the stand-in, whose link writes a
# copy of the shipped term/core.dll; Wine adds WINEPATH to the PATH it gives programs.
mkdir -p "$work/fakebin" "$work/exe-term"
cp "$fake_gcc" "$work/fakebin/gcc.exe"
cp "$here/term_test.lua" "$work/exe-term/main.lua"
cp "$here/checks.lua" "$work/exe-term/"
rock hash-error "package='demo' version='1.0-1' build={modules={demo='demo.c'}}" '#error broken'
exe_pack() {  # NAME SOURCE: qirpack.exe packs exe-term with SOURCE built, as NAME.exe
  WINEPATH=$(win_path "$work/fakebin") QIRPACK_CACHE=$(win_path "$work/exe-cache") \
    FAKE_GCC_LOG=$(win_path "$work/fake-gcc.log") FAKE_GCC_DLL=$(win_path "$modules/term/core.dll") \
    run "$1" "$qirpack_exe" -o "$(win_path "$work/$1.exe")" --launcher "$(win_path "$launcher")" --path '' \
    --cpath '' --build-native "$(win_path "$2")" "$(win_path "$work/exe-term")"
}
fake_runs() { [ -f "$work/fake-gcc.log" ] && grep -c '' "$work/fake-gcc.log" || echo 0; }
exe_pack exe-built "${tree[term]}"
check "qirpack.exe builds with the gcc.exe on its PATH: exit status 0 ($status)" test "$status" = 0
check "qirpack.exe compiled and linked once each ($(fake_runs) runs)" test "$(fake_runs)" = 2
check "qirpack.exe keeps the build in the cache QIRPACK_CACHE names" \
  test -n "$(find "$work/exe-cache/native" -name core.dll 2>/dev/null)"
check "qirpack.exe packed the built term/core.dll" \
  grep -qx 'origin: built term/core.dll' <("$qirpack" --list "$work/exe-built.exe")
exe_pack exe-again "${tree[term]}"
check "qirpack.exe's second pack compiles nothing" test "$(fake_runs)" = 2
check "qirpack.exe's second pack writes the same bytes" cmp -s "$work/exe-built.exe" "$work/exe-again.exe"
run exe-term "$work/exe-built.exe"
check "the program qirpack.exe packed runs" grep -qx 'term: all checks passed' "$work/exe-term.out"
exe_pack exe-broken "$work/rocks/hash-error-1.0"
check "qirpack.exe with a failing compile: exit status 1 ($status)" test "$status" = 1
check "qirpack.exe shows the compiler's output" grep -qF "demo.c:1:2: error: #error broken on purpose" \
  "$work/exe-broken.err"
check "qirpack.exe shows the command" grep -qF "command: '$(win_path "$work/fakebin")\gcc.exe' -O3 -DNDEBUG" \
  "$work/exe-broken.err"
finish
