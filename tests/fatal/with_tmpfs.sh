#!/usr/bin/env bash
# Runs a Windows test program with three small file systems of its own and unmounts
# them afterwards, also when the program fails:
#   QIR_TEST_TMPFS      a tmpfs of 2 MiB
#   QIR_TEST_NO_INODES  a tmpfs whose every inode is taken, holding an empty base
#                       directory qir-6a6f65 (the tag of the user joe)
#   QIR_TEST_READ_ONLY  an empty tmpfs mounted read-only, whose mode lets everyone
#                       write: a temp root that looks writable and takes nothing
# all named to the program as Windows paths.
#
#   with_tmpfs.sh WORK_DIR COMMAND [ARG...]
#
# Mounting needs root: without it the test is skipped (tests/lib/skip.sh). A run killed
# from outside leaves its mounts; the next run unmounts them first.
set -u
work=$1
shift
. "$(dirname "$0")/../lib/skip.sh"
if [ "$(id -u)" != 0 ]; then
  skip "with_tmpfs: mounting a tmpfs needs root"
fi
full=$work/full
no_inodes=$work/no-inodes
read_only=$work/read-only

unmount() {
  local m
  for m in "$full" "$no_inodes" "$read_only"; do
    if mountpoint -q "$m" 2>/dev/null; then umount "$m" 2>/dev/null || umount -l "$m"; fi
  done
}
unmount
trap unmount EXIT

mkdir -p "$full" "$no_inodes" "$read_only"
mount -t tmpfs -o size=2m tmpfs "$full" || { echo "with_tmpfs: cannot mount a tmpfs on $full"; exit 1; }
# The root takes one inode and the base directory the other.
mount -t tmpfs -o size=2m,nr_inodes=2 tmpfs "$no_inodes" || { echo "with_tmpfs: cannot mount a tmpfs on $no_inodes"; exit 1; }
mkdir -m 700 "$no_inodes/qir-6a6f65" || exit 1
if mkdir "$no_inodes/spare" 2>/dev/null; then
  echo "with_tmpfs: $no_inodes still has a free inode"
  exit 1
fi

mount -t tmpfs -o ro,size=1m,mode=1777 tmpfs "$read_only" || { echo "with_tmpfs: cannot mount a tmpfs on $read_only"; exit 1; }

. "$(dirname "$0")/../lib/wine_lib.sh"
QIR_TEST_TMPFS=$(win_path "$full") QIR_TEST_NO_INODES=$(win_path "$no_inodes") \
  QIR_TEST_READ_ONLY=$(win_path "$read_only") "$@"
