#!/usr/bin/env bash
# Startup benchmark under Wine: warm start of the launcher with a trailer, of the same
# file signed (when osslsigncode is at hand) and without a trailer (which digests the
# whole launcher file each run), cold start, and the floor, a program that only spawns
# the same interpreter and waits; plus the in-process time of writing the payload with
# plain writes. Prints medians, means and ratios.
#
#   bench/startup.sh [WINDOWS_BUILD_DIR] [ITERATIONS]
#
# The timing is done by a Windows program (bench_startup) that wraps CreateProcess and
# the wait in QueryPerformanceCounter. Timing from the Unix side (hyperfine) would add
# the start of `wine` itself, its loader and its connection to the wine server, to every
# sample: a large constant that is paid once by a user's shell, not by the launcher, and
# that would push every ratio towards 1. From a Windows parent each sample is what a
# Windows caller pays: the program's process start, its work, the interpreter's process
# start and exit.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/windows}" && pwd)
iterations=${2:-40}
paths=$build/bench/startup-paths.sh
[ -f "$paths" ] || { echo "no $paths: configure and build $build first" >&2; exit 1; }
# shellcheck source=/dev/null
. "$paths"
for f in "$driver" "$floor" "$interpreter" "$launcher"; do
  [ -f "$f" ] || { echo "missing $f: build $build first" >&2; exit 1; }
done

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
scratch=$(mktemp -d /tmp/qir-startup-bench.XXXXXX)
trap 'wineserver -w; rm -rf "$scratch"' EXIT

win() { printf 'Z:%s' "${1//\//\\}"; }

# The launcher with an archive and a trailer, and a copy without a trailer.
cp "$launcher" "$scratch/with-trailer.exe"
archive="benchmark archive bytes"
printf '%s%s\000CACHE' "$archive" "bench-startup-trailer-name-0123456789abc" >>"$scratch/with-trailer.exe"
len=$((${#archive} + 46))
printf "\\x$(printf %02x $((len >> 24 & 255)))\\x$(printf %02x $((len >> 16 & 255)))" >>"$scratch/with-trailer.exe"
printf "\\x$(printf %02x $((len >> 8 & 255)))\\x$(printf %02x $((len & 255)))" >>"$scratch/with-trailer.exe"
printf '\nQIR.pm\n' >>"$scratch/with-trailer.exe"
cp "$launcher" "$scratch/no-trailer.exe"
# The trailer launcher signed with a throwaway certificate: its trailer is then found in
# front of the certificate table.
signed=()
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/k.pem" -out "$scratch/c.pem" \
    -days 2 -subj "/CN=bench signer" >/dev/null 2>&1
  osslsigncode sign -certs "$scratch/c.pem" -key "$scratch/k.pem" \
    -in "$scratch/with-trailer.exe" -out "$scratch/signed.exe" >/dev/null
  signed=("$(win "$scratch/signed.exe")")
else
  echo "no osslsigncode: the signed case is left out" >&2
fi

echo "launcher file: $(stat -c %s "$scratch/no-trailer.exe") bytes; CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
wine "$driver" "$iterations" "$(win "$scratch/run")" "$(win "$floor")" "$(win "$interpreter")" \
  "$(win "$scratch/with-trailer.exe")" "$(win "$scratch/no-trailer.exe")" "${signed[@]}"
