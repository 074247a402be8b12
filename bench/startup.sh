#!/usr/bin/env bash
# Startup benchmark under Wine, on a payload shaped like a shipped interpreter (a
# program of 57 KiB, libraries of 1.7 MiB, 80 KiB and 1 MiB) and on the same with a
# library of 100 MiB in place of the last: warm and cold starts of each against the
# floor, a program that loads user32 for the foreground right as the launcher does and
# spawns the same interpreter; cold starts also against the floor plus a plain write of
# the same bytes. The launchers carry an archive trailer; a copy of the small one signed
# (when osslsigncode is at hand) and one without a trailer (digested at every run) are
# further warm cases. With a second build tree, its launchers run in the same rounds and
# the first tree's figures are given against them. A copy of the small launcher with an
# installed runtime beside it is a further warm case, given against the warm small one
# (its per-user cache).
#
#   bench/startup.sh [WINDOWS_BUILD_DIR] [ROUNDS] [BASELINE_WINDOWS_BUILD_DIR]
#
# The payload files and the two launchers are made here, in the build tree (targets
# bench_startup_all), not by a default build. The timing is done by a Windows program
# (bench_startup) that wraps CreateProcess and the wait in QueryPerformanceCounter.
# Timing from the Unix side would add the start of `wine` itself, its loader and its
# connection to the wine server, to every sample: a large constant that is paid once by
# a user's shell, not by the launcher, and that would push every ratio towards 1.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/windows}" && pwd)
rounds=${2:-20}
baseline=${3:+$(cd "$3" && pwd)}

for tree in "$build" ${baseline:+"$baseline"}; do
  cmake --build "$tree" --target bench_startup_all >/dev/null
done

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 </dev/null
scratch=$(mktemp -d /tmp/qir-startup-bench.XXXXXX)
trap 'wineserver -w; rm -rf "$scratch"' EXIT

win() { printf 'Z:%s' "${1//\//\\}"; }
win_list() { local IFS='|' out=() f; for f in $1; do out+=("$(win "$f")"); done; printf '%s' "${out[*]}"; }

# copy_with_trailer FROM TO NAME: TO is FROM with an archive and a trailer whose cache
# name (40 characters) is NAME padded, so that every launcher has a cache of its own.
copy_with_trailer() {
  cp "$1" "$2"
  local archive="benchmark archive bytes" name
  name=$(printf '%-40.40s' "$3" | tr ' ' 0)
  printf '%s%s\000CACHE' "$archive" "$name" >>"$2"
  local len=$((${#archive} + 46))
  printf "\\x$(printf %02x $((len >> 24 & 255)))\\x$(printf %02x $((len >> 16 & 255)))" >>"$2"
  printf "\\x$(printf %02x $((len >> 8 & 255)))\\x$(printf %02x $((len & 255)))" >>"$2"
  printf '\nQIR.pm\n' >>"$2"
}

sets=() extras=()
for tag in after ${baseline:+before}; do
  tree=$build
  [ "$tag" = before ] && tree=$baseline
  # shellcheck source=/dev/null
  . "$tree/bench/startup-paths.sh"
  copy_with_trailer "$small_launcher" "$scratch/$tag-small.exe" "bench-$tag-small"
  copy_with_trailer "$big_launcher" "$scratch/$tag-big.exe" "bench-$tag-big"
  sets+=("$tag=$(win "$scratch/$tag-small.exe")|$(win "$scratch/$tag-big.exe")")
done
# The first tree's programs and payload files time everything else.
# shellcheck source=/dev/null
. "$build/bench/startup-paths.sh"
cp "$small_launcher" "$scratch/no-trailer.exe"
extras+=("+no trailer=$(win "$scratch/no-trailer.exe")")
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/k.pem" -out "$scratch/c.pem" \
    -days 2 -subj "/CN=bench signer" >/dev/null 2>&1
  osslsigncode sign -certs "$scratch/c.pem" -key "$scratch/k.pem" \
    -in "$scratch/after-small.exe" -out "$scratch/signed.exe" >/dev/null
  extras+=("+signed=$(win "$scratch/signed.exe")")
else
  echo "no osslsigncode: the signed case is left out" >&2
fi

# An installed runtime beside a copy of the small launcher (of the first tree): the files
# its cold start writes, copied from the cache of one run less the cache's own record,
# in qir-runtime beside it. A build that knows no installed runtime runs it from its
# per-user cache like the warm small case.
mkdir -p "$scratch/installed" "$scratch/prep"
cp "$scratch/after-small.exe" "$scratch/installed/app.exe"
QIR_GLOBAL_TMPDIR=$(win "$scratch/prep") wine "$scratch/installed/app.exe" >/dev/null 2>&1 </dev/null || true
for cache in "$scratch"/prep/qir-*/cache-*; do
  [ -d "$cache" ] || continue
  mkdir -p "$scratch/installed/qir-runtime"
  cp -a "$cache" "$scratch/installed/qir-runtime/"
  rm -f "$scratch/installed/qir-runtime/$(basename "$cache")/.qir-program"
  extras+=("+installed runtime=$(win "$scratch/installed/app.exe")")
done

# Written back now rather than during the first rounds, where it would fall on whichever
# cases ran at the time (about 220 MB of copies).
sync
echo "launchers: small $(stat -c %s "$small_launcher") bytes, big $(stat -c %s "$big_launcher") bytes;" \
  "CPU:$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
wine "$driver" "$rounds" "$(win "$scratch/run")" "$(win "$floor")" "$(win "$interpreter")" \
  "$(win_list "$small_files")" "$(win_list "$big_files")" "${sets[@]}" "${extras[@]}"
