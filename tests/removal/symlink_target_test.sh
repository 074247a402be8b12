#!/usr/bin/env bash
# Links in the private directory that point at a directory outside it: a clean-mode run
# must remove its directory without deleting what the links point to. Wine lists a Unix
# symbolic link to a directory with attributes 0x410 (directory and reparse point);
# following it would delete the target's files. (A Unix link to a file is listed as a
# plain file, 0x20, and Wine's _unlink of it deletes the target: no launcher can tell
# it from a file under Wine, so it is left out here.)
#   symlink_target_test.sh <launcher> <scratch dir>
set -euo pipefail
launcher=$1 scratch=$2
. "$(dirname "$0")/../lib/wine_lib.sh"

rm -rf "$scratch"
mkdir -p "$scratch/root" "$scratch/outside/target/sub/deeper"
target=$scratch/outside/target
echo one >"$target/one.txt"
echo two >"$target/sub/two.txt"
echo three >"$target/sub/deeper/three.txt"
snapshot() { (cd "$scratch/outside" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+ | awk '{ $2 = ""; print }' && find . -type f -print0 | sort -z | xargs -0 md5sum); }
before=$(snapshot)

# The interpreter announces itself with a file, then waits until the links are placed.
root_win=$(win_path "$scratch/root")
QIR_GLOBAL_TMPDIR=$root_win QIR_GLOBAL_CLEAN=1 PROBE_REPORT= PROBE_EXIT=0 \
  PROBE_ACTIONS="mkdir:nested;write:ready;await:go:60000" \
  wine "$launcher" >"$scratch/out.txt" 2>"$scratch/err.txt" &
launcher_pid=$!

private=
for _ in $(seq 600); do
  ready=$(find "$scratch/root" -path '*/qir-*/temp-*/ready' 2>/dev/null | head -n 1)
  if [ -n "$ready" ]; then
    private=$(dirname "$ready")
    break
  fi
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$private" ]; then
  wait "$launcher_pid" || true
  echo "FAIL: the interpreter never announced its private directory; stderr: $(cat "$scratch/err.txt")" >&2
  exit 1
fi

ln -s "$target" "$private/link_to_dir"
ln -s "$target" "$private/nested/link_again"
: >"$private/go"

status=0
wait "$launcher_pid" || status=$?
[ "$status" = 0 ] || fail "launcher exited with $status; stderr: $(cat "$scratch/err.txt")"

after=$(snapshot)
if [ "$before" != "$after" ]; then
  fail "the link targets changed:"
  diff <(echo "$before") <(echo "$after") >&2 || true
fi

# Everything but the links went; a link Wine cannot remove keeps its directories.
if [ -e "$private" ]; then
  leftovers=$(cd "$private" && find . -mindepth 1 ! -type l ! -type d)
  [ -z "$leftovers" ] || fail "left in the private directory besides links: $leftovers"
fi
[ -e "$private/ready" ] && fail "the interpreter's file is still there"
grep -q "action failed" "$scratch/err.txt" && fail "the interpreter did not see the signal: $(cat "$scratch/err.txt")"
[ -e "$private/$(basename "$launcher")" ] && fail "the interpreter is still there"

# Links first, without following them, then the rest.
find "$scratch/root" -type l -delete 2>/dev/null || true
rm -rf "$scratch/root"

finish "all link targets survived"
