#!/usr/bin/env bash
# Configures the native build (unit tests, benchmarks, host tools) and the Windows build.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/native/CMakeCache.txt ] ||
  cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release
[ -f build/windows/CMakeCache.txt ] ||
  cmake -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
