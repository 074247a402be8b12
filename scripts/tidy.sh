#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over the project's own C and C++
# sources in a build tree's compile_commands.json, each file once (the sanitized twins
# compile the same files again), and prints each finding once.
#
#   scripts/tidy.sh [BUILD_DIR] [FILE...]
#
# BUILD_DIR defaults to build/native. FILEs, given, limit the run to those. The Windows
# tree (build/windows) works too: its files are read as the MinGW-w64 target. Exits 1
# when clang-tidy reports anything. Needs Debian's clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/native}
shift $(($# > 0 ? 1 : 0))
db=$build/compile_commands.json
if ! command -v clang-tidy >/dev/null; then
  echo "tidy: clang-tidy is missing (apt-get install clang-tidy)" >&2
  exit 2
fi
if [ ! -f "$db" ]; then
  echo "tidy: no $db: configure the tree first (scripts/configure.sh)" >&2
  exit 2
fi

# The Windows tree compiles with MinGW-w64: clang is told that target, under which it
# finds MinGW-w64's C headers, and the C++ headers of the tree's own compiler, which it
# does not find.
extra=()
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*mingw' "$build/CMakeCache.txt"; then
  compiler=$(python3 -c 'import json, sys
print(next(e["command"].split()[0] for e in json.load(open(sys.argv[1])) if e["file"].endswith(".cpp")))' "$db")
  extra=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
  for dir in $(echo | "$compiler" -x c++ -E -v - 2>&1 | sed -n '/search starts here:/,/End of search/p' |
                 grep '/c++'); do
    extra+=("--extra-arg=-isystem$dir")
  done
fi

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(python3 - "$db" "$root" <<'PY'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    rel = os.path.relpath(path, root)
    if rel.startswith(("..", "build" + os.sep)) or not rel.endswith((".c", ".cpp")):
        continue
    if rel not in seen:
        seen.add(rel)
        print(rel)
PY
  )
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Each file's report goes to a file of its own, so that parallel runs do not mix their
# lines. xargs gives each run the extra arguments, then the file.
export TIDY_BUILD=$build TIDY_OUT=$out
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "${TIDY_JOBS:-4}" bash -c '
  file=${!#}
  clang-tidy -p "$TIDY_BUILD" --quiet "${@:1:$#-1}" "$file" >"$TIDY_OUT/${file//\//_}" 2>/dev/null' \
  tidy "${extra[@]}" || true
# One line per finding in the tree, with its file and place, each once (a header's
# finding is reported by every file that includes it). The analyzer may end a path in a
# system header: not the project's.
findings=$(cat "$out"/* | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error):' | sed "s|^$root/||" | grep -v '^/' |
  sort -u || true)
if [ -z "$findings" ]; then
  echo "tidy: ${#files[@]} files, no findings"
  exit 0
fi
echo "$findings"
echo "tidy: ${#files[@]} files, $(wc -l <<<"$findings") findings"
exit 1
