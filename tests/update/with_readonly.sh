#!/usr/bin/env bash
# Runs a Windows test program with a folder that is really read-only: FIXTURES/readonly,
# holding a copy of v1.exe as app.exe, bind-mounted read-only over itself (as root Wine
# would still write into a folder that only lacks its write bits), and unmounts it
# afterwards, also when the program fails. Without root the folder is not made, and the
# test that needs it says so.
#
#   with_readonly.sh FIXTURES COMMAND [ARG...]
set -u
fixtures=$1
shift
folder=$fixtures/readonly

unmount() {
  if mountpoint -q "$folder" 2>/dev/null; then umount "$folder" 2>/dev/null || umount -l "$folder"; fi
}
unmount
trap unmount EXIT
rm -rf "$folder"
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$folder"
  cp "$fixtures/v1.exe" "$folder/app.exe"
  mount --bind "$folder" "$folder" && mount -o remount,ro,bind "$folder" ||
    { echo "with_readonly: cannot mount $folder read-only"; exit 1; }
fi
"$@"
