#!/usr/bin/env bash
# A program that loads its modules the ways real applications do (an optional module
# with a fallback, a package through a computed name, a format pattern, a local
# constant, a loop over literal names, names kept as data, a helper of its own and a
# module's field that hand a name to require, a file run from disk, its own search path
# at run time, a module that finds its frames by its file's name, an optional module
# that this machine lacks and qirpack ships, and a name only a run can tell), packed in
# one command from where `lua5.4 main.lua` works, with a recording run for the last;
# run under Wine and compared with lua5.4. Then the same as bytecode, with and without
# debug information, and the Linux qirpack and qirpack.exe giving the same bytes for
# each, each run without the recording; and qirpack.exe's recording run with a Windows
# lua.exe.
#
#   wine_patterns_test.sh QIRPACK_EXE NATIVE_QIRPACK LAUNCHER APPS_DIR WORK_DIR LUA_EXE
set -u
qirpack=$1 native_qirpack=$2 launcher=$3 apps=$4 work=$5 lua_exe=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
export QIR_GLOBAL_TMPDIR
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")

if [ ! -x "$native_qirpack" ] || ! command -v lua5.4 >/dev/null; then
  echo "FAIL needs the native build's qirpack ($native_qirpack) and lua5.4"
  exit 1
fi
same() { diff -u "$work/$1" "$work/$2" >"$work/$2.diff"; }

cp -r "$apps/patterns" "$work/app"
cd "$work/app" || exit 1
# Where lua5.4 main.lua works: the modules are found through LUA_PATH_5_4. lua5.4 names
# a module's chunk by its file (lua_modules/app/fail.lua), the host by its archive entry
# behind the packed file's name (source.exe/app/fail.lua): both are written APP/... to
# compare. main.lua is main.lua to both.
export LUA_PATH_5_4='lua_modules/?.lua;lua_modules/?/init.lua' LUA_CPATH_5_4=''
native_names() { sed -e 's#lua_modules/#APP/#g'; }
packed_names() { sed -e "s#$1/#APP/#g" "$work/$2.out" >"$work/$2.named"; }  # BASE NAME
lua5.4 main.lua extras.recorded 2>&1 | native_names >"$work/native.out"
lua5.4 main.lua 2>&1 | native_names >"$work/native-plain.out"

# --- one command, with a recording run --------------------------------------------------
"$native_qirpack" -o "$work/source.exe" --launcher "$launcher" main.lua --record -- extras.recorded \
  >"$work/pack.log" 2>&1
check "packs in one command" test -f "$work/source.exe"
for line in "  package app.stages.* (main.lua:10): 2 modules added" \
            "  package app.fs.* (main.lua:13): 2 modules added" \
            "  package app.drivers.* (main.lua:15): 1 module added" \
            "  optional, not found: app.codec.none, lanes" \
            "note: main.lua:31: require of a computed name" \
            "recording run 1 (lua5.4 main.lua extras.recorded): exit status 0, 17 modules loaded" \
            "  recorded: 2 entries added (extras/recorded.lua, calc.lua)" \
            "  wrapper try (main.lua:40), optional: 1 call read as requires" \
            "  wrapper M.attempt_require (app/util.lua:4), optional: 1 call read as requires" \
            "  package app.impl.* (main.lua:41): 2 modules added" \
            "  package app.scheme.* (main.lua:43): 1 module added" \
            "  read from disk, not packed: cmd/greet.lua (main.lua:46)" \
            "note: main.lua:57: optional module 'cjson' not packed"; do
  check "the summary says: $line" log_has pack.log "$line"
done
check "no note names the fallback of a module that was found" \
  bash -c "! grep -q \"'json'\" '$work/pack.log'"
"$native_qirpack" --list "$work/source.exe" >"$work/list.out"
check "--list shows the entry recording added" log_has list.out "origin: recorded extras/recorded.lua"
check "and the names kept as data are packed" log_has list.out " app/cmd/bye.lua"
run source "$work/source.exe" extras.recorded
packed_names source.exe source
check "packed, it prints what lua5.4 main.lua prints" same native.out source.named

# --- bytecode --------------------------------------------------------------------------
"$native_qirpack" -o "$work/compiled.exe" --compile --launcher "$launcher" main.lua \
  --record -- extras.recorded >"$work/compiled.log" 2>&1
run compiled "$work/compiled.exe" extras.recorded
packed_names compiled.exe compiled
check "compiled, it prints the same, tracebacks with their lines" same native.out compiled.named
"$native_qirpack" -o "$work/stripped.exe" --compile --strip --launcher "$launcher" main.lua \
  --record -- extras.recorded >"$work/stripped.log" 2>&1
run stripped "$work/stripped.exe" extras.recorded
packed_names stripped.exe stripped
# Without line numbers an error has no position, and a traceback names only the file.
without_lines() { sed -e 's#^APP/app/fail.lua:4: failed here$#failed here#' -e 's#^\t\([A-Za-z/]*\.lua\):[0-9]*:#\t\1:#'; }
without_lines <"$work/native.out" >"$work/stripped.expected"
without_lines <"$work/native-plain.out" >"$work/stripped-plain.expected"
check "stripped, it prints the same with the chunk names and no lines" same stripped.expected stripped.named
check "the stripped archive holds the same entries" \
  test "$("$native_qirpack" --list "$work/stripped.exe" | grep -c '^entry:')" = \
       "$(grep -c '^entry:' "$work/list.out")"

# --- the Linux qirpack and qirpack.exe give the same bytes -------------------------------
# Each output has the same name in a folder of its own: --compile writes it into the
# chunk names. Without the recording run the program runs without a plugin; the modules
# it finds at run time (src/calc.lua) come from disk, not from a recording.
mkdir -p "$work/linux" "$work/windows"
for options in "" "--compile" "--compile --strip"; do
  tag=plain${options// /}
  # shellcheck disable=SC2086
  "$native_qirpack" -o "$work/linux/$tag.exe" --launcher "$launcher" $options main.lua \
    >"$work/linux-$tag.log" 2>&1
  # shellcheck disable=SC2086
  wine "$qirpack" -o "$(win_path "$work/windows/$tag.exe")" --launcher "$(win_path "$launcher")" \
    $options main.lua >"$work/windows-$tag.log" 2>&1 </dev/null
  check "qirpack and qirpack.exe write the same bytes${options:+ with $options}" \
    cmp "$work/linux/$tag.exe" "$work/windows/$tag.exe"
  run "$tag" "$work/linux/$tag.exe"
  packed_names "$tag.exe" "$tag"
done
check "packed without a recording, it prints what lua5.4 main.lua prints" same native-plain.out plain.named
check "and so it does compiled" same native-plain.out plain--compile.named
check "and stripped, without lines" same stripped-plain.expected plain--compile--strip.named

# --- qirpack.exe records with the Windows interpreter it is given ------------------------
wine "$qirpack" -o "$(win_path "$work/windows-recorded.exe")" --launcher "$(win_path "$launcher")" \
  --lua "$(win_path "$lua_exe")" main.lua --record -- extras.recorded >"$work/windows-record.log" 2>&1 </dev/null
check "qirpack.exe's recording run with lua.exe packs what it loaded" \
  log_has windows-record.log "  recorded: 2 entries added (extras/recorded.lua, calc.lua)"
check "and gives the same bytes as the Linux qirpack's" cmp "$work/source.exe" "$work/windows-recorded.exe"
finish
