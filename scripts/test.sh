#!/usr/bin/env bash
# Sets up what is missing, builds both hosts and runs every test. As CI: the production
# code is built with warnings as errors (scripts/configure.sh), a run that finds no test
# fails, and so does a skipped test (QIR_TEST_NO_SKIP, tests/gtest/skip_check.h and
# tests/lib/skip.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
prefix=$root/build/windows/wineprefix

scripts/install-deps.sh
scripts/configure.sh
cmake --build build/native
cmake --build build/windows

# Processes of the Windows build's Wine prefix: its server, its services and anything a
# test left. Each test fails on its own leftovers (cmake/wine-test); this is the last
# word, green or red: after the run nothing of the prefix may still be running.
prefix_processes() {
  grep -lzx -- "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||' || true
}
stop_prefix() {
  WINEPREFIX=$prefix wineserver -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$prefix wineserver -w </dev/null >/dev/null 2>&1 || true
  local pids
  pids=$(prefix_processes)
  [ -n "$pids" ] || return 0
  for pid in $pids; do
    echo "test.sh: still running after the server stopped: pid $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
    kill -KILL "$pid" 2>/dev/null || true
  done
  return 1
}

export QIR_TEST_NO_SKIP=1
status=0
stop_prefix || true  # what an interrupted earlier run left
ctest --test-dir build/native --output-on-failure --no-tests=error -j2 || status=1
ctest --test-dir build/windows --output-on-failure --no-tests=error -j2 || status=1
stop_prefix || status=1
exit $status
