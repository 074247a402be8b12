#!/usr/bin/env bash
# A packed Lua application run through the reference host from folders named in CJK and
# in Cyrillic, with such a temp root, user name and arguments: cold, warm and in clean
# mode. What it prints are the exact UTF-8 bytes it was handed.
#
#   host_unicode_test.sh LAUNCHER QIRPACK APP_DIR WORK_DIR
set -u
launcher=$1 qirpack=$2 app=$3 work=$4
. "$(dirname "$0")/../lib/wine_lib.sh"
unset QIR_GLOBAL_DEBUG QIR_GLOBAL_TMPDIR QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN USERNAME
rm -rf "$work"
mkdir -p "$work"
hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }

wine "$qirpack" -o "$work/app.exe" --launcher "$launcher" "$app" >"$work/pack.log" 2>&1 ||
  { cat "$work/pack.log"; exit 1; }

# label folder program temp user arg1 arg2
check_case() {
  local label=$1 folder=$2 program=$3 temp=$4 user=$5 a1=$6 a2=$7
  local dir="$work/$label/$folder" root="$work/$label/$temp"
  mkdir -p "$dir" "$root"
  cp "$work/app.exe" "$dir/$program"
  local exe_w temp_w base_w
  exe_w=$(win_path "$dir/$program")
  temp_w=$(win_path "$root")
  base_w="$temp_w\\qir-$(hex "$user")"
  for mode in cold warm clean; do
    local clean=
    [ "$mode" = clean ] && clean=1
    (cd "$dir" && USER=$user QIR_GLOBAL_TMPDIR=$temp_w QIR_GLOBAL_CLEAN=$clean \
      wine "$exe_w" "$a1" "$a2" >"$work/out.raw" 2>"$work/err")
    local status=$?
    tr -d '\r' <"$work/out.raw" >"$work/out"
    [ "$status" = 0 ] || { fail "$label $mode: status $status: $(cat "$work/err")"; continue; }
    local temp_line
    temp_line=$(grep '^temp=' "$work/out")
    local private=${temp_line#temp=[}
    private=${private%]}
    case $mode in
      clean) [[ $private == "$base_w\\temp-"* ]] || fail "$label $mode: private directory $private" ;;
      *) [[ $private == "$base_w\\cache-"* ]] || fail "$label $mode: private directory $private" ;;
    esac
    printf 'arg[0]=[%s]\narg[1]=[%s]\narg[2]=[%s]\ntemp=[%s]\nprogname=[%s]\nfile=[%s]\n' \
      "$exe_w" "$a1" "$a2" "$private" "$exe_w" "$a2" | diff -u - "$work/out" ||
      fail "$label $mode: output differs (- expected, + actual)"
  done
  # The cache lies under the temp root given, named after the user's UTF-8 bytes; the
  # clean run left nothing behind.
  local tag=qir-$(hex "$user")
  [ "$(ls "$root")" = "$tag" ] || fail "$label: in the temp root: $(ls "$root")"
  local entries
  entries=$(ls "$root/$tag")
  [[ $entries == cache-* && $entries != *$'\n'* ]] || fail "$label: in $tag: $entries"
  [ -f "$root/$tag/$entries/$program" ] || fail "$label: no $program in $tag/$entries"
}

check_case cjk "日本語のフォルダ" "アプリ.exe" "一時 ディレクトリ" "Jürgen日" "名前 😀" "値"
check_case cyrillic "Папка" "программа.exe" "Временная папка" "Юрий" "аргумент" "два слова"

finish "host unicode: all passed"
