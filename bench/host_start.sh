#!/usr/bin/env bash
# Start-up time of the packed example under Wine, side by side in one hyperfine run:
#   warm   build/hello.exe with its cache directory in place (nothing written);
#   warm-signed  the same file signed with a throwaway certificate (when osslsigncode is
#          at hand): its trailer and archive lie in front of the certificate table, and
#          it shares the cache directory;
#   cold   build/hello.exe after its cache directory was removed (all four files written);
#   floor  the extracted host started directly on the same packed file, with the QIR_
#          variables the launcher would set: what the launcher's own work is measured against.
#
#   bench/host_start.sh [RUNS]        (after scripts/main.sh has built build/hello.exe)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-20}
app=$root/build/hello.exe
[ -f "$app" ] || { echo "bench_start: no $app; run scripts/main.sh first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "bench_start: hyperfine is missing" >&2; exit 1; }

export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all
[ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1 || true; wineserver -w; }

win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
temp_root=$root/build/bench-temp
mkdir -p "$temp_root"
export QIR_TMPDIR
QIR_TMPDIR=$(win_path "$temp_root")

# Keep one Wine server for the whole run, so that no variant pays for starting it.
wineserver -p
wine cmd /c exit 0 >/dev/null 2>&1 || true
wine "$app" >/dev/null || true
cache_name=$("$root/build/native/tools/qirpack/qirpack" --list "$app" | sed -n 's/^cache-name: //p')
cache=$(find "$temp_root" -mindepth 2 -maxdepth 2 -name "cache-$cache_name" | head -n 1)
[ -n "$cache" ] || { echo "bench_start: no cache directory after a run" >&2; exit 1; }

signed=()
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$temp_root/k.pem" -out "$temp_root/c.pem" \
    -days 2 -subj "/CN=bench signer" >/dev/null 2>&1
  osslsigncode sign -certs "$temp_root/c.pem" -key "$temp_root/k.pem" -in "$app" \
    -out "$root/build/hello-signed.exe" >/dev/null
  signed=(-n warm-signed --prepare true "wine '$root/build/hello-signed.exe'")
else
  echo "bench_start: no osslsigncode; the signed case is left out" >&2
fi

floor_env="QIR_INITIALIZED=1 QIR_PROGNAME='$(win_path "$app")' QIR_ARGC=1"
floor_env+=" QIR_ARGV_0='$(win_path "$app")' QIR_TEMP='$(win_path "$cache")' QIR_SPAWNED=1"

echo "packed file: $app ($(stat -c %s "$app") bytes); cache directory: $cache"
hyperfine --style basic --warmup 3 --runs "$runs" \
  --export-markdown "$root/build/bench_start.md" \
  -n warm --prepare true "wine '$app'" \
  "${signed[@]}" \
  -n cold --prepare "rm -rf '$cache'" "wine '$app'" \
  -n floor --prepare "test -f '$cache/hello.exe' || wine '$app'" \
  "env $floor_env wine '$cache/hello.exe'"
echo
cat "$root/build/bench_start.md"
wineserver -k || true
