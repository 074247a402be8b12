#!/usr/bin/env bash
# Runs the pruning benchmark under Wine on probe launchers of several builds, the first
# being the reference that the ratios compare with.
#
#   bench/prune.sh ROUNDS LABEL=WINDOWS_BUILD_DIR [LABEL=WINDOWS_BUILD_DIR...]
# The driver comes from the last build given. Example, against a build of main:
#   bench/prune.sh 15 before=build/main-windows after=build/windows
set -euo pipefail
rounds=$1
shift
args=()
driver=
for build_arg in "$@"; do
  label=${build_arg%%=*} dir=$(cd "${build_arg#*=}" && pwd)
  args+=("$label=Z:${dir//\//\\}\\tests\\probe\\qirl_probe.exe")
  driver=$dir/bench/prune_bench.exe
  prefix=$dir/wineprefix
done
export WINEPREFIX=${WINEPREFIX:-$prefix} WINEDEBUG=-all
scratch=$(mktemp -d /tmp/qir-prune-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
wine "$driver" "$rounds" "Z:${scratch//\//\\}" "${args[@]}" </dev/null
