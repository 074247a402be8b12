#!/usr/bin/env bash
# Takes the real applications the tests pack, and what they need, from Debian's archive:
# `apt-get download` of each package into DEST/debs, unpacked with `dpkg-deb -x` into
# DEST/root, once (concurrent callers wait for the first). Nothing of them is installed.
#
#   fetch_apps.sh DEST
set -euo pipefail
dest=$1
packages=(lua-check lua-argparse lua-ldoc luarocks lua-filesystem lua-wsapi lua-luassert lua-say)
mkdir -p "$dest"
exec 9>"$dest/.lock"
flock 9
# A root unpacked for another list of packages is unpacked again.
[ "$(cat "$dest/root/.complete" 2>/dev/null)" = "${packages[*]}" ] && exit 0
rm -rf "$dest/debs" "$dest/root"
mkdir -p "$dest/debs" "$dest/root"
if ! (cd "$dest/debs" && apt-get download "${packages[@]}" >/dev/null 2>&1); then
  # A machine whose package lists are missing or stale: read them first.
  apt-get update -qq >/dev/null 2>&1 || true
  (cd "$dest/debs" && apt-get download "${packages[@]}" >/dev/null)
fi
for deb in "$dest"/debs/*.deb; do dpkg-deb -x "$deb" "$dest/root"; done
echo "${packages[*]}" >"$dest/root/.complete"
