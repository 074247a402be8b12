#!/usr/bin/env bash
# The main job: installs what is missing, builds qirl.exe (the launcher carrying the
# reference host) and qirpack, packs examples/hello into build/hello.exe and runs it
# under Wine twice with arguments that hold blanks and quotes: first cold (its cache
# directory removed, so the launcher extracts the host and its libraries), then warm
# (the cache directory found). Prints both outputs and wall times; exits 0 when both
# runs print the same and exit with the number of arguments, as the example does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
scripts/fetch-lua.sh build/lua-src
scripts/configure.sh
cmake --build build/native --target qirpack
cmake --build build/windows --target qirl

app=build/hello.exe
build/native/tools/qirpack/qirpack -o "$app" --launcher build/windows/qirl.exe examples/hello

# In the plain C locale Wine cannot reach a Unix name with a non-ASCII letter: a checkout
# under such a folder runs in C.UTF-8.
export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all LC_ALL=C.UTF-8
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "creating the Wine prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi

win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }

# The launcher's temp root, so that the cache directory is known and only this job's.
temp_root=$root/build/main-temp
mkdir -p "$temp_root"
export QIR_TMPDIR
QIR_TMPDIR=$(win_path "$temp_root")
cache_name=$(build/native/tools/qirpack/qirpack --list "$app" | sed -n 's/^cache-name: //p')
find "$temp_root" -mindepth 2 -maxdepth 2 -name "cache-$cache_name" -exec rm -rf {} +

# Wine's own start-up (its server and services) is paid here, not by the first run.
wine cmd /c exit 0 >/dev/null 2>&1 || true

args=('two words' 'say "hi"' 'C:\Program Files\' '')
shown=$(printf " '%s'" "${args[@]}")
failed=0

run_app() {  # LABEL
  local start end status
  echo "== $1 run: $app$shown"
  start=$(date +%s%N)
  set +e
  wine "$app" "${args[@]}" >build/main-$1.out 2>build/main-$1.err
  status=$?
  set -e
  end=$(date +%s%N)
  tr -d '\r' <build/main-$1.out
  cat build/main-$1.err >&2
  printf 'exit status %d, wall time %d.%01d ms\n\n' "$status" $(((end - start) / 1000000)) \
    $(((end - start) / 100000 % 10))
  [ "$status" = "${#args[@]}" ] || failed=1
}

run_app cold
cache_dir=$(find "$temp_root" -mindepth 2 -maxdepth 2 -name "cache-$cache_name" | head -n 1)
if [ -z "$cache_dir" ]; then
  echo "main: the cold run left no cache directory cache-$cache_name under $temp_root" >&2
  failed=1
else
  echo "cache directory: $cache_dir"
  ls -l "$cache_dir"
  echo
fi
run_app warm

cmp -s build/main-cold.out build/main-warm.out || {
  echo "main: the cold and the warm run printed different output" >&2
  failed=1
}
wineserver -k 2>/dev/null || true
if [ "$failed" -ne 0 ]; then
  echo "main: FAILED" >&2
  exit 1
fi
echo "main: both runs exited with ${#args[@]}, the number of arguments, as expected"
