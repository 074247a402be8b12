#!/usr/bin/env bash
# Makes the keyed files of the cache-mode tests from the probe launchers, and records
# the sha1sum of each: the cache name a launcher must choose for a file without a
# usable trailer is computed here, by a program that is not the launcher's own digest.
#
#   make_fixtures.sh CONSOLE_LAUNCHER WINDOWED_LAUNCHER OUT_DIR
set -euo pipefail
console=$1 windowed=$2 out=$3

rm -rf "$out"
mkdir -p "$out"
cd "$out"

# Appends an archive and a trailer whose cache name is the printf format $2, padded to
# 40 bytes with $3 ("zero" or a character).
append_trailer() {
  local file=$1 name_format=$2 pad=${3:-_}
  local archive="PK-like archive bytes of $file, not read by the launcher"
  printf '%s' "$archive" >>"$file"
  printf "$name_format" >>"$file"
  local used
  used=$(printf "$name_format" | wc -c)
  if ((used > 40)); then
    echo "make_fixtures: name of $file is $used bytes" >&2
    exit 1
  fi
  if [ "$pad" = zero ]; then
    head -c $((40 - used)) /dev/zero >>"$file"
  else
    head -c $((40 - used)) /dev/zero | tr '\0' "$pad" >>"$file"
  fi
  printf '\000CACHE' >>"$file"
  local len=$((${#archive} + 46))
  printf "\\x$(printf %02x $((len >> 24 & 255)))\\x$(printf %02x $((len >> 16 & 255)))" >>"$file"
  printf "\\x$(printf %02x $((len >> 8 & 255)))\\x$(printf %02x $((len & 255)))" >>"$file"
  printf '\nQIR.pm\n' >>"$file"
}

# A launcher whose content ends in something that is not a trailer marker.
with_tail() {
  cp "$console" "$1"
  printf '%b' "$2" >>"$1"
}

# Overwrites one byte at an offset.
poke() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

trailer_launcher() {
  cp "$1" "$2"
  append_trailer "$2" "$3" "${4:-_}"
}

# --- keyed by the trailer's name -------------------------------------------------------
trailer_launcher "$console" named.exe '0123456789abcdef0123456789abcdef01234567'
trailer_launcher "$console" odd-chars.exe "Odd name, v1.0 (test) ~!@#\$%%^&_+=[]{};'"
trailer_launcher "$console" short-name.exe 'short' zero
trailer_launcher "$console" console.exe 'console-launcher-warm-start-test' _
trailer_launcher "$windowed" windowed.exe 'windowed-launcher-warm-start-test' _
trailer_launcher "$console" qirl-own.exe 'the-launchers-own-trailer-name' _
# Characters that no Windows file name may hold: used unchanged, the creation fails.
trailer_launcher "$console" wildcard.exe 'wild*card?' _

# --- trailer names that must not be used: keyed by the digest ---------------------------
trailer_launcher "$console" bad-backslash.exe '..\\..\\..\\escaped-by-backslash' _
trailer_launcher "$console" bad-slash.exe '../../../escaped-by-slash' _
trailer_launcher "$console" bad-colon.exe 'x:escaped-by-colon' _
trailer_launcher "$console" bad-drive.exe 'Z:\\tmp\\escaped-to-a-drive' _
trailer_launcher "$console" bad-control.exe 'control\001char' _
trailer_launcher "$console" bad-newline.exe 'line\nfeed' _
trailer_launcher "$console" bad-delete.exe 'delete\177char' _
trailer_launcher "$console" bad-dots4.exe '....' zero
trailer_launcher "$console" bad-dots40.exe '.' .
trailer_launcher "$console" bad-dot1.exe '.' zero
trailer_launcher "$console" bad-dot2.exe '..' zero
trailer_launcher "$console" bad-empty.exe '' zero

# --- no trailer: keyed by the digest -----------------------------------------------------
with_tail plain.exe 'archive bytes and no trailer at all\n'
cp plain.exe plain-tail.exe
poke plain-tail.exe $(($(stat -c %s plain.exe) - 1)) 'X'
cp plain.exe plain-stub.exe
# One byte of the DOS stub's message, which nothing runs.
if [ "$(dd if=plain.exe bs=1 skip=78 count=4 status=none)" = "This" ]; then
  poke plain-stub.exe 78 't'
else
  rm plain-stub.exe
fi
# Almost a trailer: the marker differs in one byte.
cp plain.exe lower-marker.exe
append_trailer lower-marker.exe '0123456789abcdef0123456789abcdef01234567'
poke lower-marker.exe $(($(stat -c %s lower-marker.exe) - 17)) 'c'
cp plain.exe nonzero-marker.exe
append_trailer nonzero-marker.exe '0123456789abcdef0123456789abcdef01234567'
poke nonzero-marker.exe $(($(stat -c %s nonzero-marker.exe) - 18)) ' '

# --- archives for a launcher file named qirl.exe ------------------------------------------
printf 'an application archive\n' >app.qir
append_trailer app.qir 'archive-trailer-name-for-app-qir' _
printf 'another application archive\n' >dot.qir
append_trailer dot.qir 'archive-named-only-dot-qir' _
printf 'an application archive without a trailer\n' >plain.qir
printf 'tiny.qir\n' >tiny.qir   # shorter than a trailer

sha1sum -- * >sha1sums.txt
