# shellcheck shell=bash
# Shared by the shell tests of Windows programs under Wine: paths between the two
# sides, running programs and checking what they did, packing with qirpack and reading
# what it wrote. Sourced by each script, which sets what a helper names before calling
# it: $work (its work folder), $qirpack (qirpack.exe), $objdump (the MinGW-w64 objdump).
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the build tree}"
export WINEPREFIX WINEDEBUG=-all
# The C locale's messages and byte order for the tools, in UTF-8: in the plain C locale
# Wine cannot reach a Unix name with a non-ASCII letter, not even the program it is to
# run ("failed to open ...: c0000135").
export LC_ALL=C.UTF-8

# --- the checks and the verdict -------------------------------------------------------
failures=0
passed=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# check DESCRIPTION COMMAND...: one line per check, "ok" or "FAIL", by the command's status.
check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
# finish [MESSAGE]: the script's verdict and exit status. A script of checks ends without
# MESSAGE and gets their counts; another prints MESSAGE when nothing failed.
finish() {
  if [ $# = 0 ]; then
    echo "$passed passed, $failures failed"
  elif [ "$failures" = 0 ]; then
    echo "$1"
  else
    echo "$failures failure(s)${work:+; outputs in $work}"
  fi
  exit $((failures != 0))
}

# --- paths: a Linux path as Wine's drive Z: shows it, and back ------------------------
win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
unix_path() { local p=${1#[Zz]:}; printf '%s' "${p//\\//}"; }

# --- the work folder -------------------------------------------------------------------
# fresh_work: $work emptied and made absolute, with tmp/ in it as the temp root of the
# programs the script runs (QIR_GLOBAL_TMPDIR).
fresh_work() {
  rm -rf "$work"
  mkdir -p "$work/tmp"
  work=$(cd "$work" && pwd)
  export QIR_GLOBAL_TMPDIR
  QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")
}

# --- files damaged at their size ------------------------------------------------------
# zero_file FILE: zeroes FILE where it stands, as a disk error or a scanner that blanked
# it leaves it: its size, inode, owner and access stay.
zero_file() { dd if=/dev/zero of="$1" bs="$(stat -c %s "$1")" count=1 conv=notrunc status=none; }
# all_zero FILE: whether FILE holds only zero bytes (it has not been written anew).
all_zero() { ! tr -d '\000' <"$1" | grep -q .; }

# --- running programs -----------------------------------------------------------------
# run NAME PROGRAM ARGS...: runs under Wine; $work/NAME.out and .err hold its output
# without carriage returns, $status its exit status.
run() {
  local name=$1
  shift
  wine "$@" >"$work/$name.out.raw" 2>"$work/$name.err.raw" </dev/null
  status=$?
  tr -d '\r' <"$work/$name.out.raw" >"$work/$name.out"
  tr -d '\r' <"$work/$name.err.raw" >"$work/$name.err"
}
expect_status() {  # NAME EXPECTED
  [ "$status" = "$2" ] || fail "$1: exit status $status, expected $2; stderr: $(head -c 600 "$work/$1.err")"
}
expect_output() {  # NAME, expected stdout on stdin
  if ! diff -u - "$work/$1.out" >"$work/$1.diff"; then
    fail "$1: output differs (- expected, + actual):"
    cat "$work/$1.diff"
  fi
}
log_has() { grep -qF -- "$2" "$work/$1"; }  # FILE TEXT: $work/FILE holds TEXT
expect_stderr() {  # NAME TEXT...: each TEXT appears in stderr
  local name=$1 text
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$work/$name.err" ||
      fail "$name: stderr lacks '$text'; it is: $(head -c 800 "$work/$name.err")"
  done
}

# --- qirpack and what it wrote --------------------------------------------------------
# pack ARGS...: runs qirpack.exe; its output is in $work/pack.log, its status returned.
pack() { wine "$qirpack" "$@" >"$work/pack.log" 2>&1 </dev/null; }
# must_pack ARGS...: pack, and a failure showing qirpack's output when it fails.
must_pack() {
  pack "$@" && return
  cat "$work/pack.log"
  fail "qirpack $*"
  return 1
}
# cache_name_of FILE: the cache name of a packed file or .qir archive, as qirpack --list
# reads its trailer (also in front of a signature).
cache_name_of() {
  wine "$qirpack" --list "$(win_path "$1")" </dev/null 2>/dev/null | tr -d '\r' |
    sed -n 's/^cache-name: //p'
}
# subsystem_of FILE: the PE Subsystem field as objdump prints it (00000002 windowed,
# 00000003 console).
subsystem_of() { "$objdump" -p "$1" | awk '$1 == "Subsystem" { print $2; exit }'; }

# name_digest FILE: the SHA-1 the cache name is made of: the file without its trailer,
# the image checksum field (if it is a PE image) counted as zero.
name_digest() {
  python3 - "$1" <<'PY'
import hashlib, struct, sys
b = bytearray(open(sys.argv[1], "rb").read()[:-58])
if b[:2] == b"MZ":
    field = struct.unpack_from("<I", b, 0x3c)[0] + 24 + 64
    b[field:field + 4] = bytes(4)
print(hashlib.sha1(b).hexdigest())
PY
}

# --- the probe interpreter's reports --------------------------------------------------
# The value of NAME in a complete probe report, or nothing: the wide view's, in UTF-8 as
# Unix names are (the narrow view is in the probe's code page).
report_value() { grep -qx end "$1" 2>/dev/null && sed -n "s/^wenv $2=//p" "$1" | head -n 1; }
report_complete() { grep -qx end "$1" 2>/dev/null; }
# run_packed REPORT PROGRAM ARGS...: runs a packed file with $work/tmp as its temp root
# and REPORT as the probe's report; its output goes to REPORT.out.
run_packed() {
  local report=$1
  shift
  QIR_GLOBAL_TMPDIR="$(win_path "$work/tmp")" PROBE_REPORT="$(win_path "$report")" \
    wine "$@" >"$report.out" 2>&1
}
