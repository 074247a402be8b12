# Shared by qirpack's end-to-end scripts under Wine: running programs, the checks and
# their count, and reading what packed files and the probe left. The including script
# sets $qirpack and $work first and ends with `finish`.
: "${WINEPREFIX:?WINEPREFIX must name the Wine prefix of the build tree}"
wine_run() { WINEDEBUG=-all wine "$@"; }

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   $what"
    passed=$((passed + 1))
  else
    echo "FAIL $what"
    failed=$((failed + 1))
  fi
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

win() { local p=${1//\//\\}; echo "Z:$p"; }  # Linux path as Wine's drive Z: shows it
unix_of() { local p=${1#[Zz]:}; echo "${p//\\//}"; }
# The cache name in a packed file's trailer, as qirpack --list reads it.
cache_name() { wine_run "$qirpack" --list "$(win "$1")" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^cache-name: //p'; }
# The SHA-1 the cache name is made of: the file without its trailer, the image checksum
# field (if it is a PE image) counted as zero.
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
# The value of NAME in a complete probe report, or nothing.
report_value() { grep -qx end "$1" 2>/dev/null && sed -n "s/^env $2=//p" "$1" | head -n 1; }
report_complete() { grep -qx end "$1" 2>/dev/null; }
# Runs a packed file with our own temp root and report file; extra arguments follow.
run_packed() {  # run_packed REPORT PROGRAM ARGS...
  local report=$1
  shift
  QIR_GLOBAL_TMPDIR="$(win "$work/tmp")" PROBE_REPORT="$(win "$report")" \
    wine_run "$@" >"$report.out" 2>&1
}
pack() { wine_run "$qirpack" "$@" >"$work/pack.out" 2>&1; }
