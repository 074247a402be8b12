#!/usr/bin/env bash
# cmake/wine-test on plain commands (no Wine needed): the status of a clean command
# passes through; a command that leaves a process running fails and the process is
# ended, even though it holds the output pipe, with the run's tag or without it; a
# command that runs too long is ended and reported as a timeout.
#   wine_test_selftest.sh <path of cmake/wine-test>
set -u
wrapper=$1
export WINEPREFIX=${WINEPREFIX:-/nonexistent-prefix}
. "$(dirname "$0")/../lib/wine_lib.sh"
marker=qir-wine-test-selftest-$$
left() { pgrep -f -- "$marker" >/dev/null; }

out=$("$wrapper" self-clean 30 bash -c 'echo hello; exit 3' 2>&1)
status=$?
[ "$status" = 3 ] || fail "clean command: status $status, expected 3: $out"
[ "$out" = hello ] || fail "clean command: output [$out]"

# The leftover keeps the pipe of $(...) open: without the wrapper's kill this would hang.
out=$("$wrapper" self-leftover 30 bash -c "(exec -a $marker sleep 300) & exit 0" 2>&1)
status=$?
[ "$status" != 0 ] || fail "leftover: status 0"
case $out in *"left running: pid "*"$marker"*) ;; *) fail "leftover not named: $out" ;; esac
case $out in *"FAILED: the test left processes running"*) ;; *) fail "no failure line: $out" ;; esac
left && fail "leftover still running"

# A leftover without the tag (as a Wine process stranded in its creation may be) is
# still found by the output pipe it holds; the reading end, this script's, is not.
out=$("$wrapper" self-untagged 30 bash -c "(unset QIR_TEST_TAG; exec -a $marker-u sleep 300) & exit 0" 2>&1)
status=$?
[ "$status" != 0 ] || fail "untagged leftover: status 0"
case $out in *"left running: pid "*"$marker-u"*) ;; *) fail "untagged leftover not named: $out" ;; esac
left && fail "untagged leftover still running"

# A leftover is named by its image's whole path, blanks and all.
images=$(mktemp -d)
image="$images/Left Over Ü.exe"
cp /bin/sleep "$image"
out=$("$wrapper" self-image 30 bash -c "(exec -a $marker-i \"\$0\" 300) & exit 0" "$image" 2>&1)
case $out in *"image $image, command line: $marker-i"*) ;; *) fail "leftover's image not named in full: $out" ;; esac
left && fail "leftover with an image still running"
rm -rf "$images"

out=$("$wrapper" self-timeout 2 bash -c "exec -a $marker-t sleep 300" 2>&1)
status=$?
[ "$status" = 124 ] || fail "timeout: status $status, expected 124: $out"
case $out in *"TIMEOUT: still running after 2 s"*"$marker-t"*) ;; *) fail "timeout not reported: $out" ;; esac
left && fail "timed-out command still running"

finish "wine-test: status, leftovers and timeouts handled"
