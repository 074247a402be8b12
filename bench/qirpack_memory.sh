#!/usr/bin/env bash
# The memory of packing a large file and of listing the result: the peak resident size
# (and the time) of `qirpack --archive -o big.qir DIR` with a 1 GiB data file in DIR,
# and of `qirpack --list big.qir`, for each qirpack given, one after the other in turn
# (A B A B ...). A qirpack ending in .exe runs under Wine (the prefix of the Windows build
# tree, or WINEPREFIX).
#
#   bench/qirpack_memory.sh [ROUNDS] LABEL=QIRPACK [LABEL=QIRPACK...]
# Example, against builds of main:
#   bench/qirpack_memory.sh 2 before=build/main-native/tools/qirpack/qirpack \
#     after=build/native/tools/qirpack/qirpack \
#     before.exe=build/main-windows/tools/qirpack/qirpack.exe after.exe=build/windows/tools/qirpack/qirpack.exe
# The data file is half random bytes, half text (deflate does not shrink the one and does
# the other), made once in a scratch folder under /tmp (2 GiB free needed there).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=1
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  rounds=$1
  shift
fi
[ $# -gt 0 ] || { sed -n '2,14p' "$0"; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$PWD/build/windows/wineprefix} WINEDEBUG=-all
measure=$PWD/bench/qirpack_measure.py
scratch=$(mktemp -d /tmp/qirpack-memory.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/app"
printf 'print(#qir.read("big.bin"))\n' >"$scratch/app/main.lua"
head -c 536870912 /dev/urandom >"$scratch/app/big.bin"
head -c 536870912 < <(yes 'a line of a log file that deflate packs well, with a number: 12345') >>"$scratch/app/big.bin"
echo "data: $(stat -c %s "$scratch/app/big.bin") bytes"
if printf '%s\n' "$@" | grep -q '\.exe$'; then wineserver -p; fi
for round in $(seq "$rounds"); do
  for spec in "$@"; do
    label=${spec%%=*} tool=$(realpath "${spec#*=}")
    run=("$tool")
    out=$scratch/big.qir
    if [[ $tool == *.exe ]]; then
      run=(wine "$tool")
      out="Z:${out//\//\\}"
    fi
    (cd "$scratch" && python3 "$measure" "round $round, $label, pack 1 GiB" "${run[@]}" --archive -o "$out" app)
    python3 "$measure" "round $round, $label, --list" "${run[@]}" --list "$out"
    rm -f "$scratch/big.qir"
  done
done
if printf '%s\n' "$@" | grep -q '\.exe$'; then wineserver -k; fi
