#!/usr/bin/env bash
# Benchmark: how long the launcher takes to build with a 100 MiB payload.
#
# Builds qirl.exe once with a small payload (so the launch code itself is built), then
# switches QIR_PAYLOAD_FILES to a 100 MiB interpreter file plus a small library and
# times the rebuild: table generation, assembling the .incbin object and linking.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/bench-payload}
mkdir -p "$work"
cd "$work"

head -c $((100 * 1024 * 1024)) /dev/urandom > big.bin
head -c 4096 /dev/urandom > small.bin
head -c 80896 /dev/urandom > lib.dll

cmake -S "$root" -B tree -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  "-DQIR_PAYLOAD_FILES=$work/small.bin;$work/lib.dll" >/dev/null
cmake --build tree --target qirl >/dev/null

cmake -S "$root" -B tree "-DQIR_PAYLOAD_FILES=$work/big.bin;$work/lib.dll" >/dev/null
start=$(date +%s.%N)
cmake --build tree --target qirl >/dev/null
end=$(date +%s.%N)

size=$(stat -c %s tree/qirl.exe)
printf 'payload 100 MiB + 79 KiB: qirl.exe of %d bytes rebuilt in %.2f s\n' "$size" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
