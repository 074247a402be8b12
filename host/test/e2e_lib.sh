# Shared by the host's end-to-end scripts: running Windows programs under Wine and
# checking what they did. The including script sets $work (its work folder) first.
: "${WINEPREFIX:?WINEPREFIX must name the build tree prefix}"
export WINEPREFIX WINEDEBUG=-all LC_ALL=C
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

win_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
unix_path() { local p=${1#[Zz]:}; printf '%s' "${p//\\//}"; }

# run NAME PROGRAM ARGS...: runs under Wine; $work/NAME.out and .err hold its output
# without carriage returns, $status its exit status.
run() {
  local name=$1
  shift
  wine "$@" >"$work/$name.out.raw" 2>"$work/$name.err.raw"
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

expect_stderr() {  # NAME TEXT...: each TEXT appears in stderr
  local name=$1 text
  shift
  for text in "$@"; do
    grep -qF -- "$text" "$work/$name.err" ||
      fail "$name: stderr lacks '$text'; it is: $(head -c 800 "$work/$name.err")"
  done
}

pack() {  # qirpack arguments
  wine "$qirpack" "$@" >"$work/pack.log" 2>&1 || {
    cat "$work/pack.log"
    fail "qirpack $*"
  }
}

# The cache name of a packed file or .qir archive, as qirpack --list reads its trailer
# (also in front of a signature).
cache_name_of() {  # FILE
  wine "$qirpack" --list "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/^cache-name: //p'
}

# The end of a script: its verdict.
finish() {  # WHAT
  if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s); outputs in $work"
    exit 1
  fi
  echo "$1: all checks passed"
}
