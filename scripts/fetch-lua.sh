#!/usr/bin/env bash
# Fetches Debian's lua5.4 source package into DIR (default build/lua-src): DIR/src is
# Lua's source tree afterwards. Nothing is fetched when it is already there.
#
#   scripts/fetch-lua.sh [DIR]
set -euo pipefail
here=$(dirname "$0")
exec "$here/fetch-source.sh" lua5.4 "${1:-build/lua-src}" src/lua.h
