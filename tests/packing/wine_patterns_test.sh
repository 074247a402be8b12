#!/usr/bin/env bash
# A program that loads its modules the ways real applications do (an optional module
# with a fallback, a package through a computed name, a format pattern, a local
# constant, a loop over literal names, names kept as data, and a name only a run can
# tell), packed in one command from where `lua5.4 main.lua` works, with a recording run
# for the last; run under Wine and compared with lua5.4. Then the same as bytecode, with
# and without debug information, and the Linux qirpack and qirpack.exe giving the same
# bytes for each; and qirpack.exe's recording run with a Windows lua.exe.
#
#   wine_patterns_test.sh QIRPACK_EXE NATIVE_QIRPACK LAUNCHER APPS_DIR WORK_DIR LUA_EXE
set -u
qirpack=$1 native_qirpack=$2 launcher=$3 apps=$4 work=$5 lua_exe=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
export QIR_GLOBAL_TMPDIR LC_ALL=C
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")

if [ ! -x "$native_qirpack" ] || ! command -v lua5.4 >/dev/null; then
  echo "FAIL needs the native build's qirpack ($native_qirpack) and lua5.4"
  exit 1
fi
same() { diff -u "$work/$1" "$work/$2" >"$work/$2.diff"; }

cp -r "$apps/patterns" "$work/app"
cd "$work/app" || exit 1
# Where lua5.4 main.lua works: the modules are found through LUA_PATH_5_4. The host names
# a module's chunk by its archive entry (app/fail.lua), lua5.4 by its file
# (lua_modules/app/fail.lua): the native side's names are written as the host's.
export LUA_PATH_5_4='lua_modules/?.lua;lua_modules/?/init.lua' LUA_CPATH_5_4=''
lua5.4 main.lua extras.recorded 2>&1 | sed 's#lua_modules/##g' >"$work/native.out"

# --- one command, with a recording run --------------------------------------------------
"$native_qirpack" -o "$work/source.exe" --launcher "$launcher" main.lua --record -- extras.recorded \
  >"$work/pack.log" 2>&1
check "packs in one command" test -f "$work/source.exe"
for line in "  package app.stages.* (main.lua:10): 2 modules added" \
            "  package app.fs.* (main.lua:13): 2 modules added" \
            "  package app.drivers.* (main.lua:15): 1 module added" \
            "  optional, not found: app.codec.none, lanes" \
            "note: main.lua:31: require of a computed name" \
            "recording run 1 (lua5.4 main.lua extras.recorded): exit status 0, 11 modules loaded" \
            "  recorded: 1 entry added (extras/recorded.lua)"; do
  check "the summary says: $line" log_has pack.log "$line"
done
check "no note names the fallback of a module that was found" \
  bash -c "! grep -q \"'json'\" '$work/pack.log'"
"$native_qirpack" --list "$work/source.exe" >"$work/list.out"
check "--list shows the entry recording added" log_has list.out "origin: recorded extras/recorded.lua"
check "and the names kept as data are packed" log_has list.out " app/cmd/bye.lua"
run source "$work/source.exe" extras.recorded
check "packed, it prints what lua5.4 main.lua prints" same native.out source.out

# --- bytecode --------------------------------------------------------------------------
"$native_qirpack" -o "$work/compiled.exe" --compile --launcher "$launcher" main.lua \
  --record -- extras.recorded >"$work/compiled.log" 2>&1
run compiled "$work/compiled.exe" extras.recorded
check "compiled, it prints the same, tracebacks with their lines" same native.out compiled.out
"$native_qirpack" -o "$work/stripped.exe" --compile --strip --launcher "$launcher" main.lua \
  --record -- extras.recorded >"$work/stripped.log" 2>&1
run stripped "$work/stripped.exe" extras.recorded
# Without line numbers an error has no position, and a traceback names only the file.
sed -e 's#^app/fail.lua:4: failed here$#failed here#' -e 's#^\t\([a-z/]*\.lua\):[0-9]*:#\t\1:#' \
  "$work/native.out" >"$work/stripped.expected"
check "stripped, it prints the same with the chunk names and no lines" same stripped.expected stripped.out
check "the stripped archive holds the same entries" \
  test "$("$native_qirpack" --list "$work/stripped.exe" | grep -c '^entry:')" = \
       "$(grep -c '^entry:' "$work/list.out")"

# --- the Linux qirpack and qirpack.exe give the same bytes -------------------------------
for options in "" "--compile" "--compile --strip"; do
  tag=plain${options// /}
  # shellcheck disable=SC2086
  "$native_qirpack" -o "$work/linux-$tag.exe" --launcher "$launcher" $options main.lua \
    >"$work/linux-$tag.log" 2>&1
  # shellcheck disable=SC2086
  wine "$qirpack" -o "$(win_path "$work/windows-$tag.exe")" --launcher "$(win_path "$launcher")" \
    $options main.lua >"$work/windows-$tag.log" 2>&1 </dev/null
  check "qirpack and qirpack.exe write the same bytes${options:+ with $options}" \
    cmp "$work/linux-$tag.exe" "$work/windows-$tag.exe"
done

# --- qirpack.exe records with the Windows interpreter it is given ------------------------
wine "$qirpack" -o "$(win_path "$work/windows-recorded.exe")" --launcher "$(win_path "$launcher")" \
  --lua "$(win_path "$lua_exe")" main.lua --record -- extras.recorded >"$work/windows-record.log" 2>&1 </dev/null
check "qirpack.exe's recording run with lua.exe packs what it loaded" \
  log_has windows-record.log "  recorded: 1 entry added (extras/recorded.lua)"
check "and gives the same bytes as the Linux qirpack's" cmp "$work/source.exe" "$work/windows-recorded.exe"
finish
