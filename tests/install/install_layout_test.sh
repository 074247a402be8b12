#!/usr/bin/env bash
# The installed layout: both builds installed into one prefix, and the Debian package
# unpacked; each installed qirpack packs without --launcher and takes the installed
# qirl.exe.
set -euo pipefail
native=$1 windows=$2 work=$3
launcher_built=$windows/qirl.exe
if [ ! -f "$launcher_built" ]; then
  echo "install_layout_test: no $launcher_built (build the Windows tree first): skipped"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/app"
printf 'print("installed")\n' >"$work/app/main.lua"
fail() { echo "install_layout_test: $*" >&2; exit 1; }

# Packs with the qirpack under PREFIX, without --launcher: the launcher part of the
# output (up to where the trailer's length says the archive begins) has qirl.exe's size.
check_prefix() {
  local prefix=$1 label=$2
  [ -x "$prefix/bin/qirpack" ] || fail "$label: no bin/qirpack"
  [ -f "$prefix/share/qir/qirl.exe" ] || fail "$label: no share/qir/qirl.exe"
  cmp -s "$prefix/share/qir/qirl.exe" "$launcher_built" || fail "$label: qirl.exe differs from the build's"
  (cd "$work" && "$prefix/bin/qirpack" -o "$work/$label.exe" app/main.lua) >"$work/$label.log" 2>&1 ||
    { cat "$work/$label.log"; fail "$label: packing without --launcher failed"; }
  # The trailer's length field says where the launcher ends.
  local size length
  size=$(stat -c %s "$work/$label.exe")
  length=$(tail -c 12 "$work/$label.exe" | head -c 4 | od -An -tu1 | awk '{print ($1*16777216)+($2*65536)+($3*256)+$4}')
  [ "$((size - 12 - length))" = "$(stat -c %s "$launcher_built")" ] ||
    fail "$label: the packed launcher part is not qirl.exe's size"
  unzip -l "$work/$label.exe" 2>/dev/null | grep -q ' main.lua$' || fail "$label: no main.lua in the archive"
}

prefix=$work/prefix
cmake --install "$native" --prefix "$prefix" --component tool >/dev/null
cmake --install "$windows" --prefix "$prefix" --component launcher >/dev/null
check_prefix "$prefix" installed

# A qirpack alone, with no launcher where it looks: the error says where it looked.
mkdir -p "$work/alone/bin"
cp "$prefix/bin/qirpack" "$work/alone/bin/"
if (cd "$work" && "$work/alone/bin/qirpack" -o "$work/alone.exe" app/main.lua) >"$work/alone.log" 2>&1; then
  fail "packing without any launcher succeeded"
fi
grep -q "share/qir/qirl.exe" "$work/alone.log" || { cat "$work/alone.log"; fail "the error does not say where it looked"; }

# The Debian package: built by cpack from both trees, then unpacked and used.
(cd "$work" && cpack --config "$native/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/package/qir_*.deb)
dpkg-deb -c "$deb" >"$work/contents.txt"
grep -q '\./usr/bin/qirpack$' "$work/contents.txt" || fail "the package has no /usr/bin/qirpack"
grep -q '\./usr/share/qir/qirl.exe$' "$work/contents.txt" || fail "the package has no /usr/share/qir/qirl.exe"
if grep -q 'qirpack.exe' "$work/contents.txt"; then fail "the package carries the Windows qirpack.exe"; fi
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "the package declares no dependencies"
dpkg-deb -x "$deb" "$work/unpacked"
check_prefix "$work/unpacked/usr" package
echo "install_layout_test: ok ($(basename "$deb"))"
