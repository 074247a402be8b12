#!/usr/bin/env bash
# Makes the fixture launchers (with their sha1sums) and runs a Windows test program on
# them under Wine.
#
#   cache_e2e.sh FIXTURE_DIR CONSOLE_LAUNCHER WINDOWED_LAUNCHER TEST_EXE [gtest args...]
# WINEPREFIX names the build tree's prefix (the test's environment sets it).
set -euo pipefail
fixtures=$1 console=$2 windowed=$3 test_exe=$4
shift 4
bash "$(dirname "$0")/make_fixtures.sh" "$console" "$windowed" "$fixtures"
export CACHE_FIXTURES=$fixtures
export WINEDEBUG=-all
exec wine "$test_exe" "$@"
