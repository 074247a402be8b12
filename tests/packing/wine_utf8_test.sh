#!/usr/bin/env bash
# qirpack.exe speaks UTF-8 under Wine's code page (1252 here): arguments, names and paths
# that the code page cannot spell, as a version string, an output name, a module name,
# the folder it packs in and a recording run's interpreter, and the summary it prints.
# Twice: qirpack.exe as built (its manifest sets the UTF-8 code page) and the same tool
# with the launcher's manifest without that setting, as Windows before 10 version 1903
# runs it, which reads its arguments from the wide command line. The two write the same
# bytes, and the packed program runs.
#
#   wine_utf8_test.sh QIRPACK_EXE LEGACY_QIRPACK_EXE LAUNCHER LUA_EXE WORK_DIR
set -u
qirpack=$1 legacy_qirpack=$2 launcher=$3 lua_exe=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/wine_lib.sh"
fresh_work

# The application, in a folder whose name code page 1252 cannot spell: a module found by
# reading main.lua, and one whose name only a run can tell.
app="$work/снег ü"
mkdir -p "$app/modülé"
printf 'local greeting = require("modülé.naïve")\nlocal name = ...\nprint(greeting, (require(name)))\n' \
  >"$app/main.lua"
printf 'return "naïve ok"\n' >"$app/modülé/naïve.lua"
printf 'return "grüße"\n' >"$app/grüße.lua"
# The recording run's interpreter, in such a folder too.
lua_dir="$work/lua ☃"
mkdir -p "$lua_dir"
cp "$lua_exe" "$(dirname "$lua_exe")/lua54.dll" "$lua_dir/"

output='снег☃.exe'
copyright='LegalCopyright=© 2026 Me'
for variant in manifest legacy; do
  tool=$qirpack
  [ "$variant" = legacy ] && tool=$legacy_qirpack
  (cd "$app" && wine "$tool" -o "$output" --launcher "$(win_path "$launcher")" --version-string "$copyright" \
    --lua "$(win_path "$lua_dir/lua.exe")" main.lua --record -- grüße \
    >"$work/$variant.out" 2>"$work/$variant.err" </dev/null)
  status=$?
  check "$variant: packs" test "$status" = 0
  [ "$status" = 0 ] || head -c 600 "$work/$variant.err"
  check "$variant: writes $output under its own name" test -f "$app/$output"
  check "$variant: the summary names $output" grep -q "^$output: 3 files, " "$work/$variant.out"
  check "$variant: the recording run names its interpreter" \
    log_has "$variant.err" "qirpack: recording with $(win_path "$lua_dir/lua.exe") (--lua)"
  check "$variant: the recording run gets its argument" \
    log_has "$variant.err" "recording run 1 ('$(win_path "$lua_dir/lua.exe")' main.lua grüße): exit status 0"
  check "$variant: it packs what the run loaded" log_has "$variant.out" "  recorded: 1 entry added (grüße.lua)"
  (cd "$app" && wine "$tool" --list "$output" >"$work/$variant.list" 2>&1 </dev/null)
  check "$variant: --list shows the version string" log_has "$variant.list" "version-string: $copyright"
  check "$variant: --list shows the module found by reading" log_has "$variant.list" " modülé/naïve.lua"
  mv "$app/$output" "$work/$variant.exe"
done
check "both write the same bytes" cmp "$work/manifest.exe" "$work/legacy.exe"

cp "$work/manifest.exe" "$app/$output"
run packed "$app/$output" grüße
expect_status packed 0
printf 'naïve ok\tgrüße\n' | expect_output packed
finish
