#!/usr/bin/env bash
# The component manifest that natives/components.cmake gives: every component has a
# version, a part, and a notice file that holds a copyright line and names the licence
# given for it (under Debian's name for it); no installed file belongs to two components,
# and each component but the toolchain's runtime and the libraries linked into modules
# has files.
#
#   components_test.sh MANIFEST
set -u
manifest=$1
[ -s "$manifest" ] || { echo "FAIL no manifest $manifest"; exit 1; }

# The names Debian's copyright files give an SPDX id of the list, as the notices'
# generator knows them: "Expat|MIT|MIT/X", or nothing for an id it does not know.
debian_names() { python3 "$(dirname "$0")/../../natives/notices.py" --debian-names "$1" 2>/dev/null; }

awk -v RS= -F'\n' '{
  delete f; files = ""
  for (i = 1; i <= NF; i++) {
    k = $i; sub(/: .*/, "", k); v = $i; sub(/^[^:]*: /, "", v)
    if (k == "file") files = files " " v; else f[k] = v
  }
  printf "%s\t%s\t%s\t%s\t%s\t%s\n", f["component"], f["part"], f["version"], f["license"], f["notice"], files
}' "$manifest" >"$manifest.rows"

failures=0 count=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
declare -A owner=()
while IFS=$'\t' read -r name part version license notice files; do
  count=$((count + 1))
  [ -n "$version" ] || fail "$name: no version"
  [[ $part =~ ^(module|launcher|runtime|library)$ ]] || fail "$name: part '$part'"
  [ -n "$files" ] || [ "$part" = runtime ] || [ "$part" = library ] || fail "$name: no files"
  if [ ! -s "$notice" ]; then
    fail "$name: no notice file $notice"
  else
    grep -qi 'copyright' "$notice" || fail "$name: $notice has no copyright line"
    names=$(debian_names "$license")
    if [ -z "$names" ]; then
      fail "$name: licence '$license' is not one natives/notices.py knows (add Debian's names for it)"
    elif ! grep -qE "^License: ($names)\$" "$notice"; then
      fail "$name: $notice names no 'License: ${names//|/ or }' for $license"
    fi
  fi
  for file in $files; do
    key=$part:$file
    [ -z "${owner[$key]:-}" ] || fail "$file is installed by both ${owner[$key]} and $name"
    owner[$key]=$name
  done
  echo "$name $version ($part, $license): $files"
done <"$manifest.rows"
[ "$count" -gt 0 ] || fail "no component in $manifest"
echo "$count components, $failures failure(s)"
exit $((failures != 0))
