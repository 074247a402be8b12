#!/usr/bin/env bash
# Warm start of a packed real application under Wine: luacheck from Debian's archive
# (tests/apps/fetch_apps.sh), packed in one command from source, with --compile and with
# --compile --strip, against lua.exe (Lua's own interpreter built from the host's Lua
# source, importing the same lua54.dll) running the same files unpacked. Every case runs
# behind the same spawn: a packed file's launcher spawns its host, and lua.exe is
# spawned by the floor program, which first does what the launcher does for the
# foreground right (loads user32); the floor running lua.exe on one statement, and a
# packed program that prints one line, are the last cases: what each side costs before
# any module loads. Two workloads: `--version`, and a lint of one small file. Prints the archive
# sizes, then for each workload bench_app_start's table and ratios to lua.exe.
#
#   bench/app_start.sh [ROUNDS]
#
# Run it on a quiet machine, and run it more than once: the driver turns the order of
# the cases round every other round, but Wine's timings drift with other load.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-30}
win=$root/build/windows
qirpack=$root/build/native/tools/qirpack/qirpack
cmake --build "$win" --target bench_app_start qir_lua_exe bench_floor qirl shipped_modules >/dev/null
cmake --build "$root/build/native" --target qirpack >/dev/null
# shellcheck source=/dev/null
. "$win/bench/app-start-paths.sh"

debian=$win/tests/apps/debian
bash "$root/tests/apps/fetch_apps.sh" "$debian"
scratch=$(mktemp -d /tmp/qir-app-bench.XXXXXX)
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

# Packed as a user packs it: from where lua5.4 main.lua works.
r=$debian/root
export LUA_PATH_5_4="$r/usr/share/lua/5.4/?.lua;$r/usr/share/lua/5.4/?/init.lua;$r/usr/share/lua/5.1/?.lua;$r/usr/share/lua/5.1/?/init.lua;;"
export LUA_CPATH_5_4="$r/usr/lib/x86_64-linux-gnu/lua/5.4/?.so;;"
mkdir -p "$scratch/app"
cp "$r/usr/bin/luacheck" "$scratch/app/main.lua"
cd "$scratch/app"
"$qirpack" -o "$scratch/source.exe" --launcher "$launcher" main.lua >/dev/null 2>&1
"$qirpack" -o "$scratch/compiled.exe" --compile --launcher "$launcher" main.lua >/dev/null 2>&1
"$qirpack" -o "$scratch/stripped.exe" --compile --strip --launcher "$launcher" main.lua >/dev/null 2>&1
mkdir -p "$scratch/hello" && printf 'print("hello")\n' >"$scratch/hello/main.lua"
"$qirpack" -o "$scratch/hello.exe" --launcher "$launcher" "$scratch/hello" >/dev/null 2>&1
for f in source compiled stripped; do
  echo "$f.exe: $("$qirpack" --list "$scratch/$f.exe" | sed -n 's/^archive: //p')"
done

# The same files unpacked, found by lua.exe in its current directory.
unzip -q -o "$scratch/source.exe" -d "$scratch/unpacked" 2>/dev/null || [ -f "$scratch/unpacked/main.lua" ]
printf 'local unused = 1\nprint(undefined_global)\nreturn {}\n' >"$scratch/unpacked/t.lua"
echo "unpacked: $(find "$scratch/unpacked" -name '*.lua' | wc -l) Lua files, $(find "$scratch/unpacked" -name '*.dll' | wc -l) DLLs"
cd "$scratch/unpacked"
export LUA_PATH_5_4='.\?.lua;.\?\init.lua' LUA_CPATH_5_4='.\?.dll'

w() { printf 'Z:%s' "${1//\//\\}"; }
wineserver -p
wine cmd /c exit 0 >/dev/null 2>&1 || true
echo "CPU:$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-); load: $(cut -d' ' -f1-3 /proc/loadavg)"
for workload in "--version" "--no-color t.lua"; do
  echo
  echo "== luacheck $workload"
  wine "$driver" "$rounds" lua.exe \
    "packed from source=\"$(w "$scratch/source.exe")\" $workload" \
    "packed --compile=\"$(w "$scratch/compiled.exe")\" $workload" \
    "packed --compile --strip=\"$(w "$scratch/stripped.exe")\" $workload" \
    "lua.exe=\"$(w "$floor")\" --user32 \"$(w "$lua")\" main.lua $workload" \
    "floor: lua.exe -e statement=\"$(w "$floor")\" --user32 \"$(w "$lua")\" -e x=1" \
    "packed: one print=\"$(w "$scratch/hello.exe")\""
done
