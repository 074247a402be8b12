#!/usr/bin/env bash
# Checks with binutils' own reading of the files, independent of the tests' PE parsing:
#  - the clean slot of each launcher lies in a loaded, read-only data section;
#  - a windowed launcher writes its console interpreter with Subsystem 2, and the only
#    byte that differs from the payload's file is the low byte of that field.
#   objdump_check.sh <objdump> <console launcher> <windowed launcher> <payload probe.exe> <scratch dir>
set -euo pipefail
objdump=$1 console=$2 windowed=$3 payload=$4 scratch=$5
. "$(dirname "$0")/../lib/wine_lib.sh"

# Offsets of the unfilled slot: the marker, 15 blanks, two NUL bytes.
slot_offsets() { LC_ALL=C grep -obUaP '__ENV_QIR_CLEAN__ {15}\x00\x00' "$1" | cut -d: -f1; }

# Prints "name flags" of the section whose file data holds [offset, offset + 34).
section_of() {
  local file=$1 offset=$2 idx name size vma lma foff algn flags
  while read -r idx name size vma lma foff algn; do
    [[ $idx =~ ^[0-9]+$ ]] || continue
    read -r flags
    if ((offset >= 16#$foff && offset + 34 <= 16#$foff + 16#$size)); then
      echo "$name $flags"
      return
    fi
  done < <("$objdump" -h "$file")
}

for exe in "$console" "$windowed"; do
  offsets=$(slot_offsets "$exe")
  if [ "$(printf '%s\n' "$offsets" | grep -c .)" != 1 ]; then
    fail "$exe: expected one unfilled clean slot, found offsets: $offsets"
    continue
  fi
  section=$(section_of "$exe" "$offsets")
  case "$section" in
    "") fail "$exe: no section holds the slot at $offsets" ;;
    *CODE*) fail "$exe: slot in a code section: $section" ;;
    *LOAD*READONLY*DATA*) echo "ok: $exe slot at $offsets in $section" ;;
    *) fail "$exe: slot not in loaded read-only data: $section" ;;
  esac
done

[ "$(subsystem_of "$windowed")" = 00000002 ] || fail "windowed launcher's Subsystem is $(subsystem_of "$windowed")"
[ "$(subsystem_of "$console")" = 00000003 ] || fail "console launcher's Subsystem is $(subsystem_of "$console")"
[ "$(subsystem_of "$payload")" = 00000003 ] || fail "payload interpreter's Subsystem is $(subsystem_of "$payload")"

# A run whose private directory is given (QIR_GLOBAL_TEMP): never removed, easy to find.
rm -rf "$scratch"
mkdir -p "$scratch"
preset=$scratch/preset
QIR_GLOBAL_TEMP=$(win_path "$preset") PROBE_REPORT= PROBE_ACTIONS= PROBE_EXIT=0 \
  wine "$windowed" >"$scratch/out.txt" 2>"$scratch/err.txt" || fail "windowed launcher exited with $?"
extracted=$preset/$(basename "$windowed")
if [ ! -f "$extracted" ]; then
  fail "no interpreter at $extracted"
else
  [ "$(subsystem_of "$extracted")" = 00000002 ] || fail "extracted interpreter's Subsystem is $(subsystem_of "$extracted")"
  # cmp -l: one line per differing byte, "offset(1-based) old new" in octal.
  pe=$(od -An -tu4 -j60 -N4 "$payload" | tr -d ' ')
  expected="$((pe + 92 + 1)) 3 2"
  diff_lines=$(cmp -l "$payload" "$extracted" | awk '{ print $1, $2, $3 }' || true)
  [ "$diff_lines" = "$expected" ] || fail "bytes differing from the payload: '$diff_lines', expected '$expected'"
  [ "$(stat -c %s "$extracted")" = "$(stat -c %s "$payload")" ] || fail "extracted interpreter's size differs"
fi
if grep -q "assertion failed" "$scratch/err.txt"; then fail "stamping reported: $(cat "$scratch/err.txt")"; fi

finish "all checks passed"
