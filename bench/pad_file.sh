#!/bin/sh
# pad_file.sh FROM TO BYTES: TO is a copy of FROM made BYTES long by appending bytes
# (FROM is left as it is when it is already that long or longer).
set -e
mkdir -p "$(dirname "$2")"
cp "$1" "$2.tmp"
size=$(stat -c %s "$2.tmp")
if [ "$size" -lt "$3" ]; then
  head -c $(($3 - size)) /dev/zero | tr '\000' Q >>"$2.tmp"
fi
mv "$2.tmp" "$2"
