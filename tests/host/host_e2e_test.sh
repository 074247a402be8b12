#!/usr/bin/env bash
# End to end under Wine: applications packed with qirpack into a launcher that carries
# the reference host. Arguments reach the script exactly, exit statuses come through,
# modules and data files load from the archive, the standard streams are in text mode
# and qir.binary puts them in binary mode, a .qir archive runs through qirl.exe, clean
# mode leaves nothing behind, and damaged or incomplete archives give clear errors.
#
#   host_e2e_test.sh LAUNCHER QIRPACK EXAMPLE_DIR WORK_DIR
#
# LAUNCHER and QIRPACK are Windows programs; WINEPREFIX names the build tree's prefix.
set -u
launcher=$1
qirpack=$2
example=$3
work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp" "$work/bin"
. "$here/../lib/wine_lib.sh"

# Every launcher of this test makes its private directories under the work folder.
unset QIR_GLOBAL_DEBUG QIR_GLOBAL_TMPDIR QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN
export QIR_TMPDIR
QIR_TMPDIR=$(win_path "$work/tmp")

# Byte surgery on a packed file: the zip archive begins where the trailer's length says.
byte_at() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
flip_byte() {  # FILE OFFSET
  local b
  b=$(byte_at "$1" "$2")
  printf "\\$(printf %03o $((b ^ 0xff)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
archive_start() {
  local size len=0 i
  size=$(stat -c %s "$1")
  for i in 0 1 2 3; do len=$((len * 256 + $(byte_at "$1" $((size - 12 + i))))); done
  echo $((size - 12 - len))
}
le16_at() { echo $(($(byte_at "$1" "$2") + 256 * $(byte_at "$1" $(($2 + 1))))); }
# Offset of the data of the named entry, from its local header inside the archive.
entry_data_offset() {  # FILE NAME
  local start off n e
  start=$(archive_start "$1")
  for off in $(grep -obUaP 'PK\x03\x04' "$1" | cut -d: -f1); do
    [ "$off" -ge "$start" ] || continue
    n=$(le16_at "$1" $((off + 26)))
    e=$(le16_at "$1" $((off + 28)))
    if [ "$(dd if="$1" bs=1 skip=$((off + 30)) count="$n" status=none)" = "$2" ]; then
      echo $((off + 30 + n + e))
      return
    fi
  done
  echo -1
}

# --- the applications -----------------------------------------------------------------
cp -r "$here/app" "$work/app-src"
# A data file with every byte value and an incompressible part, to come back unchanged.
for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done >"$work/all-bytes"
for i in $(seq 1 64); do cat "$work/all-bytes"; done >"$work/app-src/data/bytes.bin"
head -c 40000 /dev/urandom >>"$work/app-src/data/bytes.bin"
mkdir -p "$work/nomain-src/lib"
echo 'return 1' >"$work/nomain-src/lib/only.lua"

must_pack -o "$work/app.exe" --launcher "$launcher" "$work/app-src"
must_pack -o "$work/app-clean.exe" --clean --launcher "$launcher" "$work/app-src"
must_pack --archive -o "$work/app.qir" "$work/app-src"
# qirpack refuses an archive without main.lua; the host's own message for one is seen on
# a file made by hand: the launcher, a zip of lib/only.lua, and a trailer.
check "qirpack refuses a folder without main.lua" bash -c \
  "! wine '$qirpack' -o '$(win_path "$work/refused.exe")' --launcher '$(win_path "$launcher")' \
     '$(win_path "$work/nomain-src")' >'$work/refused.log' 2>&1 </dev/null"
check "with a message that names main.lua" grep -q "no main.lua at the root of the archive" "$work/refused.log"
python3 - "$launcher" "$work/nomain-src/lib/only.lua" "$work/nomain.exe" <<'PY'
import io, struct, sys, zipfile
launcher, only, out = sys.argv[1:]
archive = io.BytesIO()
with zipfile.ZipFile(archive, "w") as z:
    z.write(only, "lib/only.lua")
body = archive.getvalue()
trailer = b"0" * 40 + b"\0CACHE" + struct.pack(">I", len(body) + 46) + b"\nQIR.pm\n"
open(out, "wb").write(open(launcher, "rb").read() + body + trailer)
PY
must_pack -o "$work/hello.exe" --launcher "$launcher" "$example"
cp "$launcher" "$work/bin/qirl.exe"

# --- arguments reach the script exactly -----------------------------------------------
args=('a b' 'say "hi"' '' 'back\slash' 'trail\' '\\"' '"' '  two blanks  ' $'tab\there'
      'semi;colon' '%PATH%' '*.lua' "it's")
run args "$work/app.exe" args "${args[@]}"
expect_status args 0
argv0=$(sed -n 's/^QIR_ARGV_0=\[\(.*\)\]$/\1/p' "$work/args.out")
case "${argv0,,}" in *app.exe) ;; *) fail "args: QIR_ARGV_0 is '$argv0'" ;; esac
{
  echo "count=$((${#args[@]} + 1))"
  echo "0=[$argv0]"
  echo "1=[args]"
  i=2
  for a in "${args[@]}"; do echo "$i=[$a]"; i=$((i + 1)); done
  echo "varargs=true"
  echo "QIR_ARGV_0=[$argv0]"
  echo "QIR_ARGV_1=[args]"
} | expect_output args

# --- exit statuses --------------------------------------------------------------------
for s in 0 3 200; do
  run "exit$s" "$work/app.exe" exit "$s"
  expect_status "exit$s" "$s"
done
run error "$work/app.exe" error
expect_status error 1
expect_stderr error ": main.lua:" "boom from the test application" "stack traceback:"
grep -qE '^app\.exe: main\.lua:[0-9]+: boom' "$work/error.err" ||
  fail "error: message not of the form 'PROGRAM: main.lua:LINE: message'"

# --- modules and data files from the archive ------------------------------------------
run modules "$work/app.exe" modules
expect_status modules 0
expect_output modules <<'EOF'
util	pkg	deep+pkg	true
first line
  second line, indented
third "quoted" line
nil	no file 'data/absent.txt' in the application archive
EOF

# A binary entry written into the private directory (qir.temp) comes back unchanged, and
# that directory is the cache directory holding the host and its three libraries.
run extract "$work/app.exe" extract data/bytes.bin bytes.bin
expect_status extract 0
copy=$(unix_path "$(head -n 1 "$work/extract.out")")
cmp -s "$copy" "$work/app-src/data/bytes.bin" || fail "extract: $copy differs from data/bytes.bin"
private=$(dirname "$copy")
case "$private" in "$work"/tmp/qir-*/cache-*) ;; *) fail "extract: private directory $private" ;; esac
for f in app.exe lua54.dll zlib1.dll qirzip.dll; do
  [ -f "$private/$f" ] || fail "extract: $f is not in the private directory $private"
done
run temp "$work/app.exe" temp
expect_status temp 0
printf '%s\n%s\n' "$(win_path "$private")" "$(win_path "$private")" | expect_output temp

# --- the standard streams: text mode, and binary mode through qir.binary --------------
printf 'a\r\nb\032c' >"$work/streams.in"
for mode in text binary; do
  wine "$work/app.exe" streams "$mode" <"$work/streams.in" >"$work/streams-$mode.raw" 2>"$work/streams-$mode.err"
  status=$?
  expect_status "streams-$mode" 0
done
printf 'in: 97 10 98\r\ntext\r\nbinary\n' | cmp -s - "$work/streams-text.raw" ||
  fail "streams text: $(od -c "$work/streams-text.raw" | head -5)"
printf 'in: 97 13 10 98 26 99\r\ntext\r\nbinary\n' | cmp -s - "$work/streams-binary.raw" ||
  fail "streams binary: $(od -c "$work/streams-binary.raw" | head -5)"

# --- the example application ----------------------------------------------------------
run hello "$work/hello.exe" 'one two' '"quoted"'
expect_status hello 2
{
  cat "$example/data/banner.txt"
  echo "Hello from Lua 5.4, with 2 arguments:"
  echo "  1: [one two]"
  echo '  2: ["quoted"]'
} | expect_output hello

# --- a .qir archive through a launcher named qirl.exe ---------------------------------
cd "$work"  # the archive named relative to the working directory
run qir_args bin/qirl.exe app.qir args 'x y' ''
cd - >/dev/null
expect_status qir_args 0
qargv0=$(sed -n 's/^QIR_ARGV_0=\[\(.*\)\]$/\1/p' "$work/qir_args.out")
case "${qargv0,,}" in *qirl.exe) ;; *) fail "qir_args: QIR_ARGV_0 is '$qargv0'" ;; esac
expect_output qir_args <<EOF
count=3
-1=[$qargv0]
0=[app.qir]
1=[args]
2=[x y]
3=[]
varargs=true
QIR_ARGV_0=[$qargv0]
QIR_ARGV_1=[app.qir]
EOF
run qir_modules "$work/bin/qirl.exe" "$(win_path "$work/app.qir")" modules
expect_status qir_modules 0
diff -q "$work/modules.out" "$work/qir_modules.out" >/dev/null ||
  fail "qir_modules: output differs from the packed executable's"
cp "$work/app.qir" "$work/Upper.QIR"
run qir_upper "$work/bin/qirl.exe" "$(win_path "$work/Upper.QIR")" exit 7
expect_status qir_upper 7
run qir_missing "$work/bin/qirl.exe" "$(win_path "$work/nothere.qir")" args
expect_status qir_missing 1
expect_stderr qir_missing "qirl.exe: cannot open $(win_path "$work/nothere.qir"):"

# --- clean mode leaves nothing behind -------------------------------------------------
mkdir -p "$work/tmp-clean"
QIR_TMPDIR=$(win_path "$work/tmp-clean") run clean "$work/app-clean.exe" extract data/bytes.bin bytes.bin
expect_status clean 0
clean_copy=$(unix_path "$(head -n 1 "$work/clean.out")")
case "$clean_copy" in "$work"/tmp-clean/qir-*/temp-*/bytes.bin) ;; *) fail "clean: wrote $clean_copy" ;; esac
[ ! -e "$(dirname "$clean_copy")" ] || fail "clean: $(dirname "$clean_copy") is still there"
left=$(find "$work/tmp-clean" -mindepth 2)
[ -z "$left" ] || fail "clean: left behind: $left"

# --- errors a user meets --------------------------------------------------------------
run nomain "$work/nomain.exe"
expect_status nomain 1
expect_stderr nomain \
  "nomain.exe: no main.lua at the root of the application archive in $(win_path "$work/nomain.exe")"

run missing "$work/app.exe" missing
expect_status missing 1
expect_stderr missing "module 'no.such.mod' not found" \
  "no file 'no/such/mod.lua' in the application archive" \
  "no file 'no/such/mod/init.lua' in the application archive" \
  "no file 'no/such/mod.dll' in the application archive" \
  "no file 'no.dll' in the application archive"
# Only the archive is searched: nothing from the current directory or beside the host,
# nor from the folders that LUA_PATH and LUA_CPATH name, each holding the module.
[ "$(grep -c "no file" "$work/missing.err")" = 4 ] || fail "missing: other places searched"
mkdir -p "$work/planted/no/such"
printf 'error("planted module loaded")\n' >"$work/planted/no/such/mod.lua"
cp "$work/planted/no/such/mod.lua" "$work/planted/no.lua"
planted=$(win_path "$work/planted")
cd "$work/planted" || exit 1
LUA_PATH="$planted\\?.lua" LUA_PATH_5_4="$planted\\?.lua;.\\?.lua" LUA_CPATH="$planted\\?.dll" \
  LUA_CPATH_5_4="$planted\\?.dll" run planted "$work/app.exe" missing
cd - >/dev/null || exit 1
expect_status planted 1
expect_stderr planted "module 'no.such.mod' not found"
[ "$(grep -c "no file" "$work/planted.err")" = 4 ] || fail "planted: other places searched: $(cat "$work/planted.err")"

# What the program adds to package.path is searched from disk, after the archive.
mkdir -p "$work/disk/lib"
printf 'return {where = "disk"}\n' >"$work/disk/ondisk.lua"
printf 'return {name = "util from disk"}\n' >"$work/disk/lib/util.lua"
LUA_PATH_5_4="$planted\\?.lua" run path "$work/app.exe" path "$(win_path "$work/disk")"
expect_status path 0
printf 'path=[] cpath=[]\ndisk\t%s\\ondisk.lua\nutil\n' "$(win_path "$work/disk")" | expect_output path

run broken "$work/app.exe" broken
expect_status broken 1
expect_stderr broken "error loading module 'lib.broken' from archive entry 'lib/broken.lua'"

run no_archive "$work/bin/qirl.exe" args
expect_status no_archive 1
expect_stderr no_archive "qirl.exe: no application archive in $(win_path "$work/bin/qirl.exe")"

cp "$work/app.exe" "$work/bad-data.exe"
at=$(entry_data_offset "$work/bad-data.exe" main.lua)
if [ "$at" -lt 0 ]; then
  fail "bad_data: no local header for main.lua"
else
  flip_byte "$work/bad-data.exe" $((at + 20))
  run bad_data "$work/bad-data.exe" args
  expect_status bad_data 1
  expect_stderr bad_data \
    "bad-data.exe: corrupt application archive in $(win_path "$work/bad-data.exe"): entry 'main.lua':"
fi

cp "$work/app.exe" "$work/bad-dir.exe"
end=$(grep -obUaP 'PK\x05\x06' "$work/bad-dir.exe" | tail -n 1 | cut -d: -f1)
flip_byte "$work/bad-dir.exe" "$end"
run bad_dir "$work/bad-dir.exe" args
expect_status bad_dir 1
expect_stderr bad_dir \
  "bad-dir.exe: corrupt application archive in $(win_path "$work/bad-dir.exe"): no end of central directory record"

finish "host end-to-end: all checks passed"
