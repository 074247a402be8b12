#!/usr/bin/env bash
# Makes the files of the update tests, under Wine with the Windows qirpack:
#   v1.exe v2.exe          the test application packed, two versions
#   v1.qir v2.qir          the same as .qir archives, and qirl.exe to run them
#   big1.exe big2.exe      two versions that also carry 24 MiB of incompressible data,
#                          so that an update of them takes a while (the kill test)
#   signed-v1.exe signed-v2.exe  v1 and v2 signed with a throwaway certificate
#   tampered-v2.exe        signed-v2.exe with a byte of its image changed after signing
#   truncated-v2.exe       the first half of v2.exe
#   plain.exe              a Windows program that is not packed (qirpack itself)
#
#   make_fixtures.sh LAUNCHER QIRPACK APP_DIR OUT_DIR
set -u
launcher=$1 qirpack=$2 app=$3 out=$4
work=$out
. "$(dirname "$0")/../lib/wine_lib.sh"
for tool in openssl osslsigncode python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done
rm -rf "$out"
mkdir -p "$out/src"

# source VERSION [BIG_SEED]: the application's folder of that version.
source_of() {
  local dir=$out/src/$1
  mkdir -p "$dir"
  cp "$app/main.lua" "$dir/"
  printf 'return "%s"\n' "$1" >"$dir/version.lua"
  printf 'return "late-%s"\n' "$1" >"$dir/late.lua"
  printf 'data-%s' "$1" >"$dir/data.txt"
  if [ $# -gt 1 ]; then
    python3 -c 'import random, sys; random.seed(int(sys.argv[1])); sys.stdout.buffer.write(random.randbytes(24 << 20))' \
      "$2" >"$dir/big.bin"
  fi
  printf '%s' "$dir"
}

for v in v1 v2; do
  must_pack -o "$(win_path "$out/$v.exe")" --launcher "$(win_path "$launcher")" "$(win_path "$(source_of $v)")"
  must_pack --archive -o "$(win_path "$out/$v.qir")" "$(win_path "$out/src/$v")"
done
must_pack -o "$(win_path "$out/big1.exe")" --launcher "$(win_path "$launcher")" "$(win_path "$(source_of big1 1)")"
must_pack -o "$(win_path "$out/big2.exe")" --launcher "$(win_path "$launcher")" "$(win_path "$(source_of big2 2)")"
cp "$launcher" "$out/qirl.exe"
cp "$qirpack" "$out/plain.exe"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/k.pem" -out "$out/c.pem" -days 2 \
  -subj "/CN=qir update test signer" >"$out/openssl.log" 2>&1 || fail "openssl: $(cat "$out/openssl.log")"
for v in v1 v2; do
  osslsigncode sign -certs "$out/c.pem" -key "$out/k.pem" -in "$out/$v.exe" -out "$out/signed-$v.exe" \
    >"$out/sign.log" 2>&1 || fail "sign $v: $(cat "$out/sign.log")"
done
# The DOS stub's text: inside what the signature covers, outside what the host reads.
cp "$out/signed-v2.exe" "$out/tampered-v2.exe"
printf 'X' | dd of="$out/tampered-v2.exe" bs=1 seek=78 conv=notrunc status=none
cmp -s "$out/signed-v2.exe" "$out/tampered-v2.exe" && fail "tampered-v2.exe: unchanged"
head -c $(($(stat -c %s "$out/v2.exe") / 2)) "$out/v2.exe" >"$out/truncated-v2.exe"
finish "update fixtures: made in $out"
