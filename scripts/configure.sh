#!/usr/bin/env bash
# Configures the native build (unit tests, benchmarks, host tools) and the Windows build,
# each from its preset in CMakePresets.json (build/native, build/windows), once. Both
# build the production code with QIR_WERROR, warnings as errors, as CI does. A tree
# configured before that option existed gets it too; one configured with
# -DQIR_WERROR=OFF keeps that.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in native windows; do
  cache=build/$preset/CMakeCache.txt
  if [ ! -f "$cache" ]; then
    cmake --preset "$preset" -DQIR_WERROR=ON
  elif ! grep -q '^QIR_WERROR:' "$cache"; then
    cmake "build/$preset" -DQIR_WERROR=ON
  fi
done
