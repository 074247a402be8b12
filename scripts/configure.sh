#!/usr/bin/env bash
# Configures the native build (unit tests, benchmarks, host tools) and the Windows build,
# each from its preset in CMakePresets.json (build/native, build/windows), once.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/native/CMakeCache.txt ] || cmake --preset native
[ -f build/windows/CMakeCache.txt ] || cmake --preset windows
