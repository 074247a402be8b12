#!/usr/bin/env bash
# The Windows qirpack under Wine as a user trusts it: it never writes an input, leaves
# nothing behind (Ctrl-C, a full disk, a hard kill that the next pack tidies), says what
# it packed and why (--strict, --report, -q), expands patterns that no Windows shell
# expands, keeps the command in qirpack.lua, and streams a large file into the same bytes
# as the Linux qirpack. And the stock launcher started alone says how it is used.
#
# usage: wine_trust_test.sh QIRPACK.exe QIRL.exe LINUX_QIRPACK WORK_DIR
# Needs WINEPREFIX (ctest's wine fixture sets it).
set -u
qirpack=$1
launcher=$2
linux_qirpack=$3
work=$4
. "$(dirname "$0")/../lib/wine_lib.sh"

rm -rf "$work"
mkdir -p "$work/proj/data" "$work/proj/lib" "$work/out"
printf 'print(require("lib.util"))\n' >"$work/proj/main.lua"
printf 'return "util"\n' >"$work/proj/lib/util.lua"
printf 'a\n' >"$work/proj/data/a.txt"
printf 'b\n' >"$work/proj/data/b.txt"
W() { win_path "$1"; }
L=(--launcher "$(W "$launcher")")
# pack_in DIR ARGS...: qirpack.exe run in DIR; $status, $work/pack_in.out and $work/pack_in.err.
pack_in() {
  local dir=$1
  shift
  (cd "$dir" && wine "$qirpack" "$@" >"$work/pack_in.out.raw" 2>"$work/pack_in.err.raw" </dev/null)
  status=$?
  tr -d '\r' <"$work/pack_in.out.raw" >"$work/pack_in.out"
  tr -d '\r' <"$work/pack_in.err.raw" >"$work/pack_in.err"
}
said() { grep -qF -- "$1" "$work/pack_in.err" || { echo "  stderr: $(head -c 600 "$work/pack_in.err")"; return 1; }; }
entries() { unzip -Z1 "$1" 2>/dev/null | tr '\n' ' '; }
no_temporary() { ! ls -a "$@" | grep -q 'qirpack-'; }

# --- inputs are never written ---------------------------------------------------------
cp "$work/proj/main.lua" "$work/main.saved"
pack_in "$work/proj" "${L[@]}" -o main.lua main.lua
check "-o onto the script is refused with status 2" test "$status" = 2
check "  and says why" said "output main.lua is the input main.lua"
check "  and the script is as it was" cmp -s "$work/main.saved" "$work/proj/main.lua"
pack_in "$work/proj" "${L[@]}" -o app.exe .
check "an output inside the input folder is refused" test "$status" = 2
check "  with the way out" said "--exclude 'app.exe'"
check "  and nothing is written" test ! -e "$work/proj/app.exe"

# --- folder inputs, patterns ----------------------------------------------------------
mkdir -p "$work/proj/.git/objects" "$work/proj/tests"
printf '[core]\n' >"$work/proj/.git/config"
printf 'old\n' >"$work/proj/main.lua~"
printf 'swap\n' >"$work/proj/.main.lua.swp"
ln -s 'joe@host.1:1' "$work/proj/.#main.lua"
printf 'spec\n' >"$work/proj/tests/a_spec.lua"
pack_in "$work" "${L[@]}" -o out/app.exe --exclude tests proj
check "a project folder packs" test "$status" = 0
check "  without its version control, editor files and what --exclude names" \
  test "$(entries "$work/out/app.exe")" = "data/a.txt data/b.txt lib/util.lua main.lua "
# Wine does not list a link that leads nowhere, such as the lock: 2 or 3 editor files.
check "  and says what it left out" \
  grep -qE "left out of folder inputs: 1 version-control folder \(.git\), [23] editor files, 1 by --exclude" \
  "$work/pack_in.out"
pack_in "$work/proj" --archive -o ../out/data.qir main.lua 'data/*.txt'
check "a pattern is expanded by qirpack.exe itself, paths kept" \
  test "$status" = 0 -a "$(entries "$work/out/data.qir")" = "data/a.txt data/b.txt lib/util.lua main.lua "

# --- strict, report, quiet ------------------------------------------------------------
printf 'require "missing.module"\n' >"$work/strict.lua"
pack_in "$work" --archive -o out/strict.qir --strict --report out/strict.json strict.lua=main.lua
check "--strict fails on a missing module" test "$status" = 1 -a ! -e "$work/out/strict.qir"
check "  as an error" said "qirpack: error: module 'missing.module' not found"
check "  and the report says so" \
  python3 -c "import json,sys; r=json.load(open(sys.argv[1])); sys.exit(not (r['result']=='failed' and r['notes'][0]['may_fail']))" \
  "$work/out/strict.json"
pack_in "$work/proj" -q --archive -o ../out/quiet.qir main.lua
check "-q says nothing on success" test "$status" = 0 -a ! -s "$work/pack_in.out" -a ! -s "$work/pack_in.err"
pack_in "$work/proj" "${L[@]}" -o ../out/x.exe --cache-root '{LOCALAPPDATA}WordTool' main.lua
check "a placeholder that runs into a name is refused" test "$status" = 2
check "  with the hint that / works" said "{LOCALAPPDATA}/WordTool"

# --- the project file -----------------------------------------------------------------
rm -rf "$work/proj/.git" "$work/proj/tests" "$work/proj/"*~ "$work/proj/.main.lua.swp" "$work/proj/.#main.lua"
cat >"$work/proj/qirpack.lua" <<EOF
output = "../out/project.exe"
launcher = [[$(W "$launcher")]]
inputs = {"main.lua", "data/*.txt"}
windowed = true
EOF
pack_in "$work/proj"
check "qirpack.exe with no arguments packs from qirpack.lua" test "$status" = 0 -a -s "$work/out/project.exe"
check "  what it says" test "$(entries "$work/out/project.exe")" = "data/a.txt data/b.txt lib/util.lua main.lua "
check "  with its settings" grep -qx "subsystem: windowed" < <(wine "$qirpack" --list "$(W "$work/out/project.exe")" </dev/null | tr -d '\r')
rm "$work/proj/qirpack.lua"

# --- a large file, streamed: the same bytes as the Linux qirpack -----------------------
mkdir -p "$work/big"
printf 'print(1)\n' >"$work/big/main.lua"
head -c 120000000 /dev/urandom >"$work/big/random.bin"
yes 'a line of a log that packs well' | head -c 60000000 >"$work/big/log.txt"
pack_in "$work" --archive -o out/big.qir big
check "a 180 MB folder packs" test "$status" = 0
(cd "$work" && "$linux_qirpack" --archive -o out/big-linux.qir big >/dev/null)
check "  into the bytes the Linux qirpack writes" cmp -s "$work/out/big.qir" "$work/out/big-linux.qir"

# --- nothing left behind --------------------------------------------------------------
# Ctrl-C: Wine hands a SIGINT to the console handlers as Ctrl-C.
cp "$work/out/big.qir" "$work/big.saved"
(cd "$work" && exec wine "$qirpack" --archive -o out/big.qir big >/dev/null 2>&1 </dev/null) &
pid=$!
for _ in $(seq 300); do ls -a "$work/out" | grep -q 'qirpack-' && break; sleep 0.05; done
check "the pack stages its output" bash -c "ls -a '$work/out' | grep -q qirpack-"
kill -INT "$pid"
wait "$pid"
check "Ctrl-C leaves no temporary file" no_temporary "$work/out"
check "  and the previous output as it was" cmp -s "$work/big.saved" "$work/out/big.qir"
# A hard kill (Wine ends the process on SIGTERM, as TerminateProcess would) cannot be
# seen; the next pack of the same output removes what it left.
(cd "$work" && exec wine "$qirpack" --archive -o out/big.qir big >/dev/null 2>&1 </dev/null) &
pid=$!
for _ in $(seq 300); do ls -a "$work/out" | grep -q 'qirpack-' && break; sleep 0.05; done
kill -KILL "$pid"
wait "$pid"
pack_in "$work/proj" --archive -o ../out/big.qir main.lua
tidied() { test "$status" = 0 && no_temporary "$work/out"; }
check "the next pack removes a killed pack's temporary file" tidied

# A full disk: the system's message, and nothing left.
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$work/small"
  mount -t tmpfs -o size=1m tmpfs "$work/small"
  pack_in "$work" --archive -o small/big.qir big
  check "a full disk fails the pack" test "$status" = 1
  check "  saying so" said "No space left on device"
  check "  and leaves nothing" test -z "$(ls -A "$work/small")"
  umount "$work/small"
else
  fail "mounting a small file system needs root"
fi

# --- the stock launcher alone -----------------------------------------------------------
run qirl_alone "$launcher"
check "qirl.exe alone fails" test "$status" = 1
check "  and says how it is used" grep -qF "usage: qirl.exe APP.qir [ARGS...]" "$work/qirl_alone.err"
rm -rf "$work/big" "$work/out/big"*.qir "$work/big.saved"
finish
