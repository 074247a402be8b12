#!/usr/bin/env bash
# End to end under Wine: the Windows qirpack packs the probe launcher, and runs of the
# packed files show what the trailer, the clean slot and the cache-root record do.
#
# usage: wine_pack_test.sh QIRPACK.exe QIRL_PROBE.exe WORK_DIR
# Needs WINEPREFIX (ctest's wine fixture sets it). Prints one line per check and a
# closing count; exits non-zero when a check fails.
set -u
qirpack=$1
launcher=$2
work=$3
. "$(dirname "$0")/../lib/wine_lib.sh"

rm -rf "$work"
mkdir -p "$work/app/lib" "$work/tmp" "$work/bin" "$work/clean" "$work/again"
printf 'print("hello")\n' >"$work/app/main.lua"
printf 'return {}\n' >"$work/app/lib/util.lua"

# --- a packed executable in cache mode ---------------------------------------------
check "qirpack.exe packs the probe launcher" \
  pack -o "$(win_path "$work/app.exe")" --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
name=$(cache_name_of "$work/app.exe")
check "the cache name is 40 lower-case hex digits" grep -qxE '[0-9a-f]{40}' <<<"$name"
size=$(stat -c %s "$work/app.exe")
digest_whole=$(sha1sum "$work/app.exe" | cut -c1-40)
check "the cache name is the SHA-1 of launcher and archive (checksum field zero)" \
  test "$name" = "$(name_digest "$work/app.exe")"
check "packing again gives the same bytes" \
  pack -o "$(win_path "$work/again/app.exe")" --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
check "  (compared)" cmp -s "$work/app.exe" "$work/again/app.exe"

check "the packed launcher runs" run_packed "$work/report1" "$work/app.exe" one two
temp1=$(report_value "$work/report1" QIR_TEMP)
check "its private directory is cache-<trailer name>, not the file's digest" \
  test "$(basename "$(unix_path "$temp1")")" = "cache-$name" -a "$name" != "$digest_whole"
cache_dir=$(unix_path "$temp1")
check "the cache directory stays after the run, with the interpreter in it" \
  test -f "$cache_dir/app.exe"
lacks_clean() { report_complete "$1" && ! grep -q '^env QIR_CLEAN=' "$1"; }
check "QIR_CLEAN is not set in cache mode" lacks_clean "$work/report1"
check "the arguments reach the interpreter" grep -qx 'argv two' "$work/report1"

# --- --clean: a per-process directory removed after the run ---------------------------
check "qirpack.exe --clean packs" \
  pack -o "$(win_path "$work/clean/app.exe")" --clean --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
check "--clean changes only the slot, so the file keeps its size" \
  test -s "$work/clean/app.exe" -a "$(stat -c %s "$work/clean/app.exe" 2>/dev/null)" = "$size"
check "the clean launcher runs" run_packed "$work/report2" "$work/clean/app.exe"
# The slot turns clean mode on; the per-process directory then publishes QIR_CLEAN=1.
check "the interpreter sees clean mode" test "$(report_value "$work/report2" QIR_CLEAN)" = "1"
temp2=$(report_value "$work/report2" QIR_TEMP)
check "its private directory is a per-process one" \
  grep -qE '\\temp-[0-9]+(-[0-9]+)?$' <<<"$temp2"
check "the per-process directory is gone after the run" test -n "$temp2" -a ! -e "$(unix_path "$temp2")"
check "no cache directory was made for it" \
  test -n "$temp2" -a -s "$work/clean/app.exe" -a \
    ! -e "$(dirname "$(unix_path "$temp2")")/cache-$(cache_name_of "$work/clean/app.exe")"

check "qirpack.exe --clean=0 packs" \
  pack -o "$(win_path "$work/clean0.exe")" --clean=0 --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
check "a slot holding 0 runs in cache mode" run_packed "$work/report3" "$work/clean0.exe"
check "  in cache-<its trailer name>" test "$(basename "$(unix_path "$(report_value "$work/report3" QIR_TEMP)")")" \
  = "cache-$(cache_name_of "$work/clean0.exe")"
# In cache mode nothing replaces the slot's value: the field's blanks come along.
check "  with QIR_CLEAN as the slot holds it" test "$(report_value "$work/report3" QIR_CLEAN)" = "0    "

# --- --cache-root: the base directory under the folder the record names -----------------
mkdir -p "$work/rooted"
check "qirpack.exe --cache-root packs" \
  pack -o "$(win_path "$work/rooted/app.exe")" --cache-root '%PACK_TEST_ROOT%\Example Tool' \
  --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
check "--cache-root changes only the record, so the file keeps its size" \
  test -s "$work/rooted/app.exe" -a "$(stat -c %s "$work/rooted/app.exe" 2>/dev/null)" = "$size"
listed_root() {
  wine "$qirpack" --list "$(win_path "$1")" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^cache-root: //p'
}
check "--list shows the template" test "$(listed_root "$work/rooted/app.exe")" = '%PACK_TEST_ROOT%\Example Tool'
check "  and an unfilled record as the default" test "$(listed_root "$work/app.exe")" = default
# Without QIR_GLOBAL_TMPDIR, which would go before the record.
check "the rooted launcher runs" env -u QIR_GLOBAL_TMPDIR -u QIR_GLOBAL_TEMP \
  PACK_TEST_ROOT="$(win_path "$work/rooted")" PROBE_REPORT="$(win_path "$work/report5")" \
  wine "$work/rooted/app.exe" >"$work/report5.out" 2>&1
temp5=$(report_value "$work/report5" QIR_TEMP)
check "its cache is under the root the record names" \
  grep -qF "$(win_path "$work/rooted")\Example Tool\qir-" <<<"$temp5"
check "  with the interpreter in it" test -n "$temp5" -a -f "$(unix_path "$temp5")/app.exe"

# --- a .qir archive run by qirl.exe ------------------------------------------------
check "qirpack.exe --archive writes a .qir" pack --archive -o "$(win_path "$work/app.qir")" "$(win_path "$work/app")"
cp "$launcher" "$work/bin/qirl.exe"
check "qirl.exe runs the .qir" run_packed "$work/report4" "$work/bin/qirl.exe" "$(win_path "$work/app.qir")"
check "  keyed by the .qir's trailer name" \
  test "$(basename "$(unix_path "$(report_value "$work/report4" QIR_TEMP)")")" = "cache-$(cache_name_of "$work/app.qir")"

# --- refusals by the Windows build ---------------------------------------------------
refused() {  # refused MESSAGE ARGS...: qirpack exits 1 with MESSAGE and leaves no output
  local message=$1
  shift
  rm -f "$work/refused.exe"
  pack -o "$(win_path "$work/refused.exe")" "$@"
  local status=$?
  [ "$status" = 1 ] && grep -q "$message" "$work/pack.log" && [ ! -e "$work/refused.exe" ] &&
    [ -z "$(find "$work" -maxdepth 1 -name '.refused.exe.*')" ]
}
check "an already packed launcher is refused" \
  refused "already carries an appended archive" --launcher "$(win_path "$work/app.exe")" "$(win_path "$work/app")"
check "a launcher that is not a PE image is refused" \
  refused "not a Windows executable" --launcher "$(win_path "$work/app/main.lua")" "$(win_path "$work/app")"
mkdir -p "$work/linked"
printf 'm\n' >"$work/linked/main.lua"
ln -s .. "$work/linked/up"
check "a link back into the packed directory is refused" \
  refused "symbolic link leads into" --launcher "$(win_path "$launcher")" "$(win_path "$work/linked")"

finish
