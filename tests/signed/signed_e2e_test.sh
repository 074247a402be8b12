#!/usr/bin/env bash
# End to end under Wine: packed executables signed with osslsigncode (a throwaway
# certificate made here with openssl) keep working. Cold and warm runs, and clean mode,
# use the cache directory named by the trailer and read the archive; a nested second
# signature or a re-signing changes nothing; a signed qirl.exe runs a .qir beside it and,
# alone, is keyed by its digest; an unusable security directory counts as no signature;
# qirpack leaves a launcher's signature out and refuses a signed packed file.
#
#   signed_e2e_test.sh LAUNCHER QIRPACK APP_DIR WORK_DIR
#
# LAUNCHER carries the reference host; LAUNCHER and QIRPACK are Windows programs.
set -u
launcher=$1
qirpack=$2
app=$3
work=$4
. "$(dirname "$0")/../lib/wine_lib.sh"

rm -rf "$work"
mkdir -p "$work/bin"
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done

unset QIR_GLOBAL_DEBUG QIR_GLOBAL_TMPDIR QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN QIR_CLEAN
export QIR_TMPDIR

# pack_as NAME -o OUTPUT ARGS...: qirpack's output kept in $work/NAME.pack; the output's
# cache name in $name.
pack_as() {
  local log=$work/$1.pack
  shift
  must_pack "$@" || return 1
  cp "$work/pack.log" "$log"
  local out="" prev=""
  for arg in "$@"; do
    [ "$prev" = -o ] && out=$arg
    prev=$arg
  done
  name=$(cache_name_of "$out")
  [ -n "$name" ] || fail "qirpack $*: no cache name in $out: $(wine "$qirpack" --list "$out" 2>&1)"
}

# sign IN OUT [osslsigncode options]: signs and verifies.
sign() {
  local in=$1 out=$2
  shift 2
  osslsigncode sign -certs "$work/c.pem" -key "$work/k.pem" "$@" -in "$in" -out "$out" \
    >"$work/sign.log" 2>&1 || { fail "sign $out: $(cat "$work/sign.log")"; return 1; }
  osslsigncode verify -CAfile "$work/c.pem" "$out" >"$work/verify.log" 2>&1 ||
    fail "verify $out: $(tail -5 "$work/verify.log")"
}

# The private directory of a run of the test application's "temp" mode, as a Unix path.
private_of() { unix_path "$(head -n 1 "$work/$1.out")"; }
expect_cache_dir() {  # NAME TMPDIR CACHE_NAME
  local dir
  dir=$(private_of "$1")
  case "$dir" in "$2"/qir-*/cache-"$3") ;; *) fail "$1: private directory '$dir', expected $2/qir-*/cache-$3" ;; esac
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/k.pem" -out "$work/c.pem" -days 2 \
  -subj "/CN=qir test signer" >"$work/openssl.log" 2>&1 || { cat "$work/openssl.log"; exit 1; }

# --- signed packed executables: cold and warm, console and clean ---------------------
pack_as app -o "$work/app.exe" --launcher "$launcher" "$app"
app_name=$name
pack_as app_clean -o "$work/app-clean.exe" --clean --launcher "$launcher" "$app"
sign "$work/app.exe" "$work/signed.exe"
sign "$work/app-clean.exe" "$work/signed-clean.exe"
sign "$work/signed.exe" "$work/nested.exe" -nest
grep -q "Number of verified signatures: 2" "$work/verify.log" || fail "nested.exe: no second signature"
sign "$work/nested.exe" "$work/resigned.exe"  # a new signature in place of both

run unsigned_modules "$work/app.exe" modules
expect_status unsigned_modules 0

for exe in signed nested resigned; do
  tmp=$work/tmp-$exe
  mkdir -p "$tmp"
  QIR_TMPDIR=$(win_path "$tmp")
  run "${exe}_cold" "$work/$exe.exe" temp
  expect_status "${exe}_cold" 0
  expect_cache_dir "${exe}_cold" "$tmp" "$app_name"
  [ "$(cache_name_of "$work/$exe.exe")" = "$app_name" ] ||
    fail "$exe: qirpack --list reads cache name '$(cache_name_of "$work/$exe.exe")', expected $app_name"
  [ -f "$(private_of "${exe}_cold")/qirzip.dll" ] || fail "${exe}_cold: the host was not written"
  run "${exe}_warm" "$work/$exe.exe" temp
  expect_status "${exe}_warm" 0
  expect_cache_dir "${exe}_warm" "$tmp" "$app_name"
  # The archive read through the signature: modules and data as from the unsigned file.
  run "${exe}_modules" "$work/$exe.exe" modules
  expect_status "${exe}_modules" 0
  cmp -s "$work/unsigned_modules.out" "$work/${exe}_modules.out" ||
    fail "${exe}_modules: output differs from the unsigned file's: $(cat "$work/${exe}_modules.err")"
  [ "$(ls "$tmp"/qir-*)" = "cache-$app_name" ] || fail "$exe: other directories: $(ls "$tmp"/qir-*)"
done

tmp=$work/tmp-clean
mkdir -p "$tmp"
QIR_TMPDIR=$(win_path "$tmp")
run clean "$work/signed-clean.exe" temp
expect_status clean 0
case "$(private_of clean)" in "$tmp"/qir-*/temp-*) ;; *) fail "clean: private directory $(private_of clean)" ;; esac
left=$(find "$tmp" -mindepth 2)
[ -z "$left" ] || fail "clean: left behind: $left"
run clean_modules "$work/signed-clean.exe" modules
expect_status clean_modules 0
cmp -s "$work/unsigned_modules.out" "$work/clean_modules.out" || fail "clean_modules: output differs"

# --- a signed qirl.exe: with a .qir beside it, and alone ------------------------------
pack_as archive --archive -o "$work/bin/app.qir" "$app"
qir_name=$name
sign "$launcher" "$work/bin/qirl.exe"
tmp=$work/tmp-qirl
mkdir -p "$tmp"
QIR_TMPDIR=$(win_path "$tmp")
run qir_temp "$work/bin/qirl.exe" "$(win_path "$work/bin/app.qir")" temp
expect_status qir_temp 0
expect_cache_dir qir_temp "$tmp" "$qir_name"
run qir_modules "$work/bin/qirl.exe" "$(win_path "$work/bin/app.qir")" modules
expect_status qir_modules 0
cmp -s "$work/unsigned_modules.out" "$work/qir_modules.out" || fail "qir_modules: output differs"
# Alone it has no archive, but its cache directory is named by the signed file's digest.
rm -rf "$tmp"/qir-*
run qirl_alone "$work/bin/qirl.exe" temp
expect_status qirl_alone 1
grep -qF "no application archive in" "$work/qirl_alone.err" || fail "qirl_alone: $(cat "$work/qirl_alone.err")"
digest=$(sha1sum "$work/bin/qirl.exe" | cut -c1-40)
[ "$(ls "$tmp"/qir-*)" = "cache-$digest" ] || fail "qirl_alone: directories $(ls "$tmp"/qir-*), expected cache-$digest"

# --- a security directory that does not name a table ending the file -----------------
# The file then reads as unsigned: the trailer is not at its end, so the launcher keys
# it by its digest and the host finds no archive.
le32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
put_le32() {  # FILE OFFSET VALUE
  local v=$3
  printf "\\$(printf %03o $((v & 255)))\\$(printf %03o $((v >> 8 & 255)))\\$(printf %03o $((v >> 16 & 255)))\\$(printf %03o $((v >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}
security_entry=$(($(le32_at "$work/signed.exe" 60) + 24 + 112 + 32))
table_size=$(le32_at "$work/signed.exe" $((security_entry + 4)))
for spoil in zero-size past-end; do
  cp "$work/signed.exe" "$work/$spoil.exe"
  case $spoil in
    zero-size) put_le32 "$work/$spoil.exe" $((security_entry + 4)) 0 ;;
    past-end) put_le32 "$work/$spoil.exe" $((security_entry + 4)) $((table_size + 8)) ;;
  esac
  tmp=$work/tmp-$spoil
  mkdir -p "$tmp"
  QIR_TMPDIR=$(win_path "$tmp")
  run "$spoil" "$work/$spoil.exe" temp
  expect_status "$spoil" 1
  grep -qF "no application archive in" "$work/$spoil.err" || fail "$spoil: $(cat "$work/$spoil.err")"
  digest=$(sha1sum "$work/$spoil.exe" | cut -c1-40)
  [ "$(ls "$tmp"/qir-*)" = "cache-$digest" ] || fail "$spoil: directories $(ls "$tmp"/qir-*)"
done

# --- qirpack and signed inputs ---------------------------------------------------------
pack_as from_signed -o "$work/from-signed.exe" --launcher "$work/bin/qirl.exe" "$app"
grep -qF "is signed; its signature is left out" "$work/from_signed.pack" ||
  fail "from_signed: no note: $(cat "$work/from_signed.pack")"
# No signature is left in it (a broken one would only draw warnings), and it runs.
entry=$(($(le32_at "$work/from-signed.exe" 60) + 24 + 112 + 32))
[ "$(le32_at "$work/from-signed.exe" "$entry")/$(le32_at "$work/from-signed.exe" $((entry + 4)))" = 0/0 ] ||
  fail "from_signed: the security directory is not cleared"
grep -qaF "qir test signer" "$work/bin/qirl.exe" || fail "bin/qirl.exe: the certificate's name is not in it"
grep -qaF "qir test signer" "$work/from-signed.exe" && fail "from_signed: the certificate is still there"
tmp=$work/tmp-from-signed
mkdir -p "$tmp"
QIR_TMPDIR=$(win_path "$tmp")
run from_signed_temp "$work/from-signed.exe" temp
expect_status from_signed_temp 0
expect_cache_dir from_signed_temp "$tmp" "$name"
run from_signed_modules "$work/from-signed.exe" modules
cmp -s "$work/unsigned_modules.out" "$work/from_signed_modules.out" || fail "from_signed_modules: output differs"
if wine "$qirpack" -o "$work/twice.exe" --launcher "$work/signed.exe" "$app" >"$work/twice.pack" 2>&1 </dev/null; then
  fail "twice: a signed packed file was packed again"
fi
grep -qF "already carries an appended archive" "$work/twice.pack" || fail "twice: $(cat "$work/twice.pack")"
[ ! -e "$work/twice.exe" ] || fail "twice: output written"

finish "signed end-to-end: all checks passed"
