#!/usr/bin/env bash
# The Debian package as a distribution and a legal review see it: built by cpack from
# both trees, passed by lintian with no error and no warning, then unpacked into a
# temporary root, where it holds its copyright file, changelog, notices and manual page,
# its qirpack names the project's version for itself and its launcher, and --licenses
# covers every component of the component manifest with its notice.
#
#   package_test.sh NATIVE_BUILD WINDOWS_BUILD WORK_DIR MANIFEST VERSION
set -uo pipefail
native=$1 windows=$2 work=$3 manifest=$4 version=$5
# shellcheck source=../lib/skip.sh
. "$(dirname "$0")/../lib/skip.sh"
if [ ! -f "$windows/qirl.exe" ]; then
  skip "package_test: no $windows/qirl.exe (build the Windows tree first)"
fi
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
ok() { echo "ok   $*"; }
check() {  # WHAT COMMAND...: one check, named
  local what=$1
  shift
  if "$@"; then ok "$what"; else fail "$what"; fi
}

(cd "$work" && cpack -G DEB --config "$native/CPackConfig.cmake" -B "$work/package") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL cpack"; exit 1; }
deb=$(ls "$work"/package/qir_*.deb)
ok "cpack made $(basename "$deb")"

# lintian: any error or warning fails; the informational tags are shown, not counted.
lintian "$deb" >"$work/lintian.log" 2>&1
lintian_status=$?
grep -v 'running with root privileges' "$work/lintian.log"
check "lintian exits 0" test "$lintian_status" = 0
check "lintian reports no error or warning" bash -c "! grep -qE '^[EW]: ' '$work/lintian.log'"

root=$work/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/qir
check "the copyright file is machine-readable" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright"
check "the changelog's first entry is version $version" \
  bash -c "zcat '$doc/changelog.gz' | head -1 | grep -q '^qir ($version) '"
check "the manual page qirpack(1) names version $version" \
  bash -c "zcat '$root/usr/share/man/man1/qirpack.1.gz' | grep -q '^\.TH QIRPACK 1 \"\" \"qir $version\"'"
check "man renders the manual page" \
  bash -c "man -l '$root/usr/share/man/man1/qirpack.1.gz' 2>/dev/null | grep -q 'licenses'"

# qirpack --version, run from the unpacked root: the project's version for the tool and
# for the launcher it finds there, and the Lua release of that launcher's host.
"$root/usr/bin/qirpack" --version >"$work/version.txt" 2>&1
version_status=$?
cat "$work/version.txt"
check "--version exits 0" test "$version_status" = 0
check "--version names qirpack $version" grep -qx "qirpack $version" "$work/version.txt"
check "--version names the installed launcher, version $version" \
  grep -qx "launcher: $version ($root/usr/share/qir/qirl.exe)" "$work/version.txt"
check "--version names the Lua release of the launcher's host" \
  grep -qE '^lua: [0-9]+\.[0-9]+\.[0-9]+ \(the launcher.s host\)$' "$work/version.txt"

# --licenses: the installed notices, and within them every component of the manifest,
# with its row, its section and its notice; the copyright file names each one too.
"$root/usr/bin/qirpack" --licenses >"$work/licenses.md" 2>"$work/licenses.err"
check "--licenses exits 0 and prints the installed THIRD-PARTY.md" \
  cmp -s "$work/licenses.md" "$doc/THIRD-PARTY.md"
check "--licenses carries QIR's own licence" grep -qx '## QIR '"$version"' (MIT)' "$work/licenses.md"
tr -s ' \n' ' ' <"$doc/copyright" >"$work/copyright.txt"  # its lines joined, as wrapped fields read
count=0
while IFS=$'\t' read -r name package notice; do
  count=$((count + 1))
  grep -q "^| $name | " "$work/licenses.md" || fail "--licenses: no row for $name"
  grep -q "^## $name " "$work/licenses.md" || fail "--licenses: no section for $name"
  # The notice's lines, indented as a block, in order and complete.
  sed 's/[[:space:]]*$//; s/^\(.\)/    \1/' "$notice" >"$work/notice.txt"
  python3 - "$work/licenses.md" "$work/notice.txt" <<'PY' || fail "--licenses: the notice of $name is not there whole"
import sys
sys.exit(0 if open(sys.argv[2]).read() in open(sys.argv[1]).read() else 1)
PY
  grep -q "Debian $package " "$work/copyright.txt" || fail "copyright file: $name (Debian $package) not named"
done < <(awk -v RS= -F'\n' '{
  delete f
  for (i = 1; i <= NF; i++) { k = $i; sub(/: .*/, "", k); v = $i; sub(/^[^:]*: /, "", v); f[k] = v }
  split(f["package"], p, " ")
  printf "%s\t%s\t%s\n", f["component"], p[1], f["notice"]
}' "$manifest")
check "the manifest lists components ($count)" test "$count" -gt 0
echo "package_test: $failures failure(s)"
exit $((failures != 0))
