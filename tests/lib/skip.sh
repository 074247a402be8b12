# shellcheck shell=bash
# skip REASON...: ends a test script as skipped, with status 77 (the SKIP_RETURN_CODE of
# the tests that may skip). With QIR_TEST_NO_SKIP set to anything but "" or "0"
# (scripts/test.sh, and so CI, sets it) it ends the script as failed instead: there a
# missing precondition is coverage lost. The C++ tests do the same in tests/gtest.
skip() {
  if [ -n "${QIR_TEST_NO_SKIP:-}" ] && [ "$QIR_TEST_NO_SKIP" != 0 ]; then
    echo "FAIL: skipped, and QIR_TEST_NO_SKIP makes a skip fail; the reason: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}
