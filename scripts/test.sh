#!/usr/bin/env bash
# Sets up what is missing, builds both hosts and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/install-deps.sh
scripts/configure.sh
cmake --build build/native
cmake --build build/windows

status=0
ctest --test-dir build/native --output-on-failure -j2 || status=1
ctest --test-dir build/windows --output-on-failure -j2 || status=1
exit $status
