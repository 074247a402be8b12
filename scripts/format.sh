#!/usr/bin/env bash
# Lays out the project's C and C++ sources with .clang-format: every *.c, *.cpp and *.h
# file that git tracks, or the FILEs given.
#
#   scripts/format.sh [--check] [FILE...]
#
# --check changes nothing: it names each file whose layout differs and exits 1 if one
# does. The layout is that of Debian's clang-format 14; another version may lay a few
# lines out differently, so it is named when it runs.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
fi
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (apt-get install clang-format)" >&2
  exit 2
fi
version=$(clang-format --version | sed -n 's/.*version \([0-9]*\)\..*/\1/p')
[ "$version" = 14 ] || echo "format: clang-format $version, not 14: some lines may differ from the tree's" >&2

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
fi

if ((check == 0)); then
  printf '%s\0' "${files[@]}" | xargs -0 -n 20 -P 4 clang-format -i
  exit 0
fi
# Each file that clang-format would change, by name.
differ=$(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P 4 sh -c 'clang-format "$0" | cmp -s - "$0" || echo "$0"' | sort)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "format: $(wc -l <<<"$differ") of ${#files[@]} files differ from .clang-format (scripts/format.sh lays them out)" >&2
  exit 1
fi
echo "format: ${#files[@]} files, all laid out"
