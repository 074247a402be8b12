#!/usr/bin/env bash
# The installed layout: both builds installed into one prefix, and the Debian package
# unpacked; each installed qirpack packs without --launcher and takes the installed
# qirl.exe, builds a rock's C module with --build-native against the Lua headers and
# import library installed beside the modules, and each holds the shipped modules that
# the component manifest lists, with those headers and that library, as the Windows
# build staged them.
set -euo pipefail
native=$1 windows=$2 work=$3 manifest=$4
launcher_built=$windows/qirl.exe
if [ ! -f "$launcher_built" ]; then
  . "$(dirname "$0")/../lib/skip.sh"
  skip "install_layout_test: no $launcher_built (build the Windows tree first)"
fi
rm -rf "$work"
mkdir -p "$work/app"
work=$(cd "$work" && pwd) native=$(cd "$native" && pwd) windows=$(cd "$windows" && pwd)
launcher_built=$windows/qirl.exe
printf 'print("installed")\n' >"$work/app/main.lua"
mkdir -p "$work/rock/demo-1.0"
printf "package = 'demo'\nversion = '1.0-1'\nbuild = { type = 'builtin', modules = { demo = 'demo.c' } }\n" \
  >"$work/rock/demo-1.0/demo-1.0-1.rockspec"
printf '#include "lua.h"\n#include "lauxlib.h"\nint luaopen_demo(lua_State *L) { lua_pushinteger(L, 42); return 1; }\n' \
  >"$work/rock/demo-1.0/demo.c"
export XDG_CACHE_HOME=$work/cache
unset QIRPACK_CACHE
fail() { echo "install_layout_test: $*" >&2; exit 1; }

# Packs with the qirpack under PREFIX without --launcher, and again naming the launcher
# of the Windows build: the two outputs (same base name, so the same identity) are the
# same bytes, so the installed qirpack took the installed qirl.exe.
check_prefix() {
  local prefix=$1 label=$2
  [ -x "$prefix/bin/qirpack" ] || fail "$label: no bin/qirpack"
  [ -f "$prefix/share/qir/qirl.exe" ] || fail "$label: no share/qir/qirl.exe"
  cmp -s "$prefix/share/qir/qirl.exe" "$launcher_built" || fail "$label: qirl.exe differs from the build's"
  mkdir -p "$work/$label/default" "$work/$label/given"
  (cd "$work" && "$prefix/bin/qirpack" -o "$work/$label/default/app.exe" app/main.lua) \
    >"$work/$label.log" 2>&1 || { cat "$work/$label.log"; fail "$label: packing without --launcher failed"; }
  (cd "$work" && "$prefix/bin/qirpack" -o "$work/$label/given/app.exe" --launcher "$launcher_built" \
    app/main.lua) >>"$work/$label.log" 2>&1 || { cat "$work/$label.log"; fail "$label: packing failed"; }
  cmp -s "$work/$label/default/app.exe" "$work/$label/given/app.exe" ||
    fail "$label: packing without --launcher did not take the installed qirl.exe"
  mkdir -p "$work/$label/built"
  (cd "$work" && "$prefix/bin/qirpack" -o "$work/$label/built/app.exe" --build-native rock/demo-1.0 app/main.lua) \
    >>"$work/$label.log" 2>&1 || { cat "$work/$label.log"; fail "$label: packing with --build-native failed"; }
  "$prefix/bin/qirpack" --list "$work/$label/built/app.exe" | grep -qx 'origin: built demo.dll' ||
    fail "$label: --build-native packed no demo.dll"
}

# The modules' folder under PREFIX holds exactly the manifest's files of the module
# parts and the host's Lua headers and import library, each the same bytes as the
# Windows build's staged copy.
modules_subdir=share/qir/lua/5.4
{
  sed -n '/^part: module$/,/^$/s/^file: //p' "$manifest"
  printf 'include/%s\n' lua.h luaconf.h lualib.h lauxlib.h lua.hpp
  echo lib/liblua54.dll.a
} | sort >"$work/modules.expected"
[ -s "$work/modules.expected" ] || fail "the manifest $manifest lists no module files"
check_modules() {
  local prefix=$1 label=$2 file
  [ -d "$prefix/$modules_subdir" ] || fail "$label: no $modules_subdir"
  (cd "$prefix/$modules_subdir" && find . -type f | sed 's|^\./||' | sort) >"$work/$label.modules"
  diff -u "$work/modules.expected" "$work/$label.modules" ||
    fail "$label: $modules_subdir differs from the manifest's files (- manifest, + installed)"
  while read -r file; do
    cmp -s "$prefix/$modules_subdir/$file" "$windows/$modules_subdir/$file" ||
      fail "$label: $modules_subdir/$file differs from the build's"
  done <"$work/modules.expected"
}

prefix=$work/prefix
cmake --install "$native" --prefix "$prefix" --component tool >/dev/null
cmake --install "$windows" --prefix "$prefix" --component launcher >/dev/null
cmake --install "$windows" --prefix "$prefix" --component modules >/dev/null
check_prefix "$prefix" installed
check_modules "$prefix" installed

# A qirpack alone, with no launcher where it looks: the error says where it looked.
mkdir -p "$work/alone/bin"
cp "$prefix/bin/qirpack" "$work/alone/bin/"
if (cd "$work" && "$work/alone/bin/qirpack" -o "$work/alone.exe" app/main.lua) >"$work/alone.log" 2>&1; then
  fail "packing without any launcher succeeded"
fi
grep -q "share/qir/qirl.exe" "$work/alone.log" || { cat "$work/alone.log"; fail "the error does not say where it looked"; }

# The Debian package: built by cpack from both trees, then unpacked and used.
(cd "$work" && cpack -G DEB --config "$native/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/qir_*.deb)
dpkg-deb -c "$deb" >"$work/contents.txt"
grep -q '\./usr/bin/qirpack$' "$work/contents.txt" || fail "the package has no /usr/bin/qirpack"
grep -q '\./usr/share/qir/qirl.exe$' "$work/contents.txt" || fail "the package has no /usr/share/qir/qirl.exe"
if grep -q 'qirpack.exe' "$work/contents.txt"; then fail "the package carries the Windows qirpack.exe"; fi
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package declares no dependencies"
[ "$(dpkg-deb -f "$deb" Recommends)" = gcc-mingw-w64-x86-64-posix ] ||
  fail "the package does not recommend the cross compiler that --build-native runs"
dpkg-deb -x "$deb" "$work/unpacked"
check_prefix "$work/unpacked/usr" package
check_modules "$work/unpacked/usr" package
echo "install_layout_test: ok ($(basename "$deb"))"
