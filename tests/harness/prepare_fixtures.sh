#!/usr/bin/env bash
# Prepares what a Windows test cannot make itself under Wine: directories without write
# bits (Wine ignores the read-only attribute on directories) and drive letters whose
# roots are test directories.
#   prepare_fixtures.sh <fixture dir> <wine prefix>
set -euo pipefail
fixtures=$1
prefix=$2

if [ -e "$fixtures" ]; then
  chmod -R u+w "$fixtures"
  rm -rf "$fixtures"
fi
mkdir -p "$fixtures/readonly" "$fixtures/readonly-root/work" "$fixtures/writable-root" "$fixtures/windir/temp"
chmod 555 "$fixtures/readonly" "$fixtures/readonly-root" "$fixtures/windir/temp"

# R: has a root that no candidate may write into; S: a writable root of its own.
mkdir -p "$prefix/dosdevices"
ln -sfn "$fixtures/readonly-root" "$prefix/dosdevices/r:"
ln -sfn "$fixtures/writable-root" "$prefix/dosdevices/s:"
