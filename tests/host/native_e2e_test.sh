#!/usr/bin/env bash
# End to end under Wine: native modules in the application archive. The example
# application (lfs and lpeg from Debian's sources) cold, warm and in clean mode; the
# tests' own modules: two of one file name in different folders, an all-in-one library,
# a hyphenated name, a missing open function, a DLL that is not x64, a dependency DLL
# from the archive, a module of the wrong size or damaged at its size in the private
# directory (written anew, in the cache only), a current directory holding DLLs of the
# same names, which must not be loaded, and hosts that write the same modules at once.
#
#   native_e2e_test.sh LAUNCHER QIRPACK EXAMPLE_DIR FIXTURES_DIR WORK_DIR
#
# EXAMPLE_DIR is examples/native staged with its two DLLs; FIXTURES_DIR holds the tests'
# modules as the build lays them out.
set -u
launcher=$1
qirpack=$2
example=$3
fixtures=$4
work=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp" "$work/cwd"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"

unset QIR_GLOBAL_DEBUG QIR_GLOBAL_TMPDIR QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN
export QIR_TMPDIR
QIR_TMPDIR=$(win_path "$work/tmp")

# The cache directory of a packed file, from the cache name in its trailer.
cache_dir_of() { echo "$work"/tmp/qir-*/cache-"$(cache_name_of "$1")"; }
# Inode and modification time: a file written again, even with the same bytes, differs.
identity() { stat -c '%i %Y.%y' "$@"; }

# --- the example application ----------------------------------------------------------
mkdir -p "$work/listing/sub dir"
printf 'hello' >"$work/listing/a b.txt"
head -c 1000 /dev/zero >"$work/listing/zeros.bin"
must_pack -o "$work/example.exe" --launcher "$launcher" "$example"
grep -q ": 5 files, 2 native modules, cache name" "$work/pack.log" ||
  fail "qirpack summary: $(cat "$work/pack.log")"
must_pack -o "$work/example-clean.exe" --clean --launcher "$launcher" "$example"

expect_example() {  # NAME
  grep -qxE 'LuaFileSystem [0-9.]+, lpeg [0-9.]+' <(head -n 1 "$work/$1.out") ||
    fail "$1: first line is '$(head -n 1 "$work/$1.out")'"
  sed -i 1d "$work/$1.out"
  expect_output "$1" <<EOF2
  1 + 2 * 3 = 7
  (1 + 2) * 3 = 9
  100 / 7 - 2 = 12
  2 * (3 + 4) * 5 = 70
  1 + = (not a sum)
$(win_path "$work/listing") holds 3 entries:
  a b.txt  5 bytes
  sub dir/
  zeros.bin  1000 bytes
EOF2
}

run example_cold "$work/example.exe" "$(win_path "$work/listing")"
expect_status example_cold 0
expect_example example_cold
cache=$(cache_dir_of "$work/example.exe")
for m in lfs lpeg; do
  cmp -s "$cache/modules/$m.dll" "$example/$m.dll" || fail "example_cold: modules/$m.dll in $cache"
done
before=$(identity "$cache"/modules/*.dll)

run example_warm "$work/example.exe" "$(win_path "$work/listing")"
expect_status example_warm 0
expect_example example_warm
[ "$(identity "$cache"/modules/*.dll)" = "$before" ] || fail "example_warm: the modules were written again"

mkdir -p "$work/tmp-clean"
QIR_TMPDIR=$(win_path "$work/tmp-clean") run example_clean "$work/example-clean.exe" \
  "$(win_path "$work/listing")"
expect_status example_clean 0
expect_example example_clean
left=$(find "$work/tmp-clean" -mindepth 2)
[ -z "$left" ] || fail "example_clean: left behind: $left"

# --- the tests' modules ---------------------------------------------------------------
app=$work/app-src
mkdir -p "$app/alpha" "$app/beta" "$app/lib"
cp "$here/native/app/main.lua" "$app/"
cp "$fixtures/alpha/util.dll" "$app/alpha/"
cp "$fixtures/beta/util.dll" "$app/beta/"
cp "$fixtures/multi.dll" "$fixtures/hyph-v2.dll" "$fixtures/noopen.dll" "$fixtures/needsdep.dll" "$app/"
cp "$fixtures/dep-archive/qirdep.dll" "$app/lib/"
printf '# imported by needsdep.dll\nlib/qirdep.dll\n' >"$app/qir-deps.txt"
must_pack -o "$work/app.exe" --launcher "$launcher" "$app"
grep -q ": 9 files, 6 native modules, cache name" "$work/pack.log" ||
  fail "qirpack summary: $(cat "$work/pack.log")"

run twins "$work/app.exe" twins
expect_status twins 0
cache=$(cache_dir_of "$work/app.exe")
printf 'alpha.util\talpha.util\talpha/util.dll\nbeta.util\tbeta.util\tbeta/util.dll\n' |
  expect_output twins
for d in alpha beta; do
  cmp -s "$cache/modules/$d/util.dll" "$app/$d/util.dll" || fail "twins: modules/$d/util.dll"
done

run multi "$work/app.exe" multi
expect_status multi 0
printf 'multi.a\tmulti.a\tmulti.dll\nmulti.b\tmulti.b\tmulti.dll\n' | expect_output multi
run hyphen "$work/app.exe" hyphen
expect_status hyphen 0
printf 'hyph-v2\thyph\thyph-v2.dll\n' | expect_output hyphen

run noopen "$work/app.exe" noopen
expect_status noopen 1
expect_stderr noopen "app.exe: error loading module 'noopen' from archive entry 'noopen.dll':" \
  "no function 'luaopen_noopen' in $(win_path "$cache")\\modules\\noopen.dll: error 127"

run absent "$work/app.exe" absent
expect_status absent 1
expect_stderr absent "module 'no.such' not found" "no file 'no/such.dll' in the application archive" \
  "no file 'no.dll' in the application archive"

# A dependency DLL declared in qir-deps.txt is written beside the modules and found there.
# The current directory holds another build of it, and an all-in-one library of a name
# the archive lacks: neither is loaded.
cp "$fixtures/dep-cwd/qirdep.dll" "$fixtures/multi.dll" "$work/cwd/"
cd "$work/cwd"
run dep "$work/app.exe" dep
cd - >/dev/null
expect_status dep 0
printf 'needsdep\tqirdep from archive\tneedsdep.dll\n' | expect_output dep
cmp -s "$cache/modules/qirdep.dll" "$app/lib/qirdep.dll" || fail "dep: modules/qirdep.dll"

# A declared dependency is not a module.
run notmodule "$work/app.exe" notmodule
expect_status notmodule 1
expect_stderr notmodule "module 'lib.qirdep' not found" \
  "no file 'lib/qirdep.dll' in the application archive (a dependency DLL, not a module)"

mkdir -p "$work/nodep-src"
cp "$here/native/app/main.lua" "$fixtures/needsdep.dll" "$work/nodep-src/"
must_pack -o "$work/nodep.exe" --launcher "$launcher" "$work/nodep-src"
cd "$work/cwd"
run nodep "$work/nodep.exe" dep
run nodep_multi "$work/nodep.exe" multi
cd - >/dev/null
expect_status nodep 1
expect_stderr nodep "error loading module 'needsdep' from archive entry 'needsdep.dll':" \
  "cannot load $(win_path "$(cache_dir_of "$work/nodep.exe")")\\modules\\needsdep.dll: error 126"
expect_status nodep_multi 1
expect_stderr nodep_multi "module 'multi.a' not found" "no file 'multi.dll' in the application archive"

# A module of the wrong size (a broken-off copy) is written again; a leftover part file
# of an ended process is no obstacle.
head -c 100 "$app/alpha/util.dll" >"$cache/modules/alpha/util.dll"
echo stale >"$cache/modules/beta/util.dll.4242.part"
rm "$cache/modules/beta/util.dll"
run wrong_size "$work/app.exe" twins
expect_status wrong_size 0
diff -q "$work/twins.out" "$work/wrong_size.out" >/dev/null || fail "wrong_size: output differs"
for d in alpha beta; do
  cmp -s "$cache/modules/$d/util.dll" "$app/$d/util.dll" || fail "wrong_size: modules/$d/util.dll"
done
# A module or a dependency DLL damaged at its size (zeroed, as a disk error or a scanner
# leaves it) passes the size check and fails to load as no valid image: it is compared
# with the archive, written anew and loaded again. The trace names the repair.
zero_file "$cache/modules/alpha/util.dll"
QIR_GLOBAL_TRACE=1 run zeroed_module "$work/app.exe" twins
expect_status zeroed_module 0
diff -q "$work/twins.out" "$work/zeroed_module.out" >/dev/null || fail "zeroed_module: output differs"
cmp -s "$cache/modules/alpha/util.dll" "$app/alpha/util.dll" || fail "zeroed_module: modules/alpha/util.dll"
expect_stderr zeroed_module "host: heal $(win_path "$cache")\\modules\\alpha\\util.dll: differed, written anew" \
  "host: native module 'alpha.util' loaded from $(win_path "$cache")\\modules\\alpha\\util.dll"
run dep_before "$work/app.exe" dep
zero_file "$cache/modules/qirdep.dll"
run zeroed_dependency "$work/app.exe" dep
expect_status zeroed_dependency 0
printf 'needsdep\tqirdep from archive\tneedsdep.dll\n' | expect_output zeroed_dependency
cmp -s "$cache/modules/qirdep.dll" "$app/lib/qirdep.dll" || fail "zeroed_dependency: modules/qirdep.dll"
# In a directory the caller named (QIR_GLOBAL_TEMP) nothing is written anew: the load
# fails with the system's error, and the file stays.
mkdir -p "$work/preset"
QIR_GLOBAL_TEMP=$(win_path "$work/preset") run preset_twins "$work/app.exe" twins
expect_status preset_twins 0
zero_file "$work/preset/modules/alpha/util.dll"
QIR_GLOBAL_TEMP=$(win_path "$work/preset") run preset_zeroed "$work/app.exe" twins
expect_status preset_zeroed 1
expect_stderr preset_zeroed "error loading module 'alpha.util' from archive entry 'alpha/util.dll':" \
  "cannot load $(win_path "$work/preset")\\modules\\alpha\\util.dll: error 193"
all_zero "$work/preset/modules/alpha/util.dll" || fail "preset_zeroed: the module was written"

# A folder where the module's file belongs is an error that names it.
rm "$cache/modules/hyph-v2.dll"
mkdir "$cache/modules/hyph-v2.dll"
run not_a_file "$work/app.exe" hyphen
expect_status not_a_file 1
expect_stderr not_a_file "error loading module 'hyph-v2' from archive entry 'hyph-v2.dll':" \
  "cannot write $(win_path "$cache")\\modules\\hyph-v2.dll: error 5"

# Hosts that start together on a cold cache each write their own copy of a module and
# move it into place: every one loads a complete file, and no part file stays behind.
mkdir -p "$work/tmp-race"
pids=()
for i in 1 2 3 4; do
  (
    QIR_TMPDIR=$(win_path "$work/tmp-race") run "race$i" "$work/app.exe" dep
    exit "$status"
  ) &
  pids+=($!)
done
for i in 1 2 3 4; do
  wait "${pids[$((i - 1))]}"
  status=$?
  expect_status "race$i" 0
  printf 'needsdep\tqirdep from archive\tneedsdep.dll\n' | expect_output "race$i"
done
left=$(find "$work/tmp-race" -name '*.part')
[ -z "$left" ] || fail "race: part files left: $left"

# --- a DLL that is not x64 ------------------------------------------------------------
# The test module with its PE machine field set to 32-bit x86.
mkdir -p "$work/x86-src"
cp "$here/native/app/main.lua" "$work/x86-src/"
cp "$fixtures/noopen.dll" "$work/x86-src/bad.dll"
pe=$(od -An -tu4 -j 60 -N4 "$work/x86-src/bad.dll" | tr -d ' ')
printf '\x4c\x01' | dd of="$work/x86-src/bad.dll" bs=1 seek=$((pe + 4)) conv=notrunc status=none
wine "$qirpack" -o "$work/x86.exe" --launcher "$launcher" "$work/x86-src" >"$work/x86_pack.out" 2>&1
[ $? = 1 ] || fail "x86_pack: qirpack did not refuse the DLL"
grep -qF "(bad.dll): a 32-bit x86 image, not x64" "$work/x86_pack.out" ||
  fail "x86_pack: $(cat "$work/x86_pack.out")"
[ ! -e "$work/x86.exe" ] || fail "x86_pack: wrote $work/x86.exe"

# An archive made by another zip tool reaches the host with it: the load fails clearly.
(cd "$work/x86-src" && zip -qX "$work/x86.zip" main.lua bad.dll)
length=$(($(stat -c %s "$work/x86.zip") + 46))
{
  cat "$work/x86.zip"
  printf '%040d' 7
  printf '\0CACHE'
  for shift in 24 16 8 0; do printf "\\$(printf %03o $(((length >> shift) & 255)))"; done
  printf '\nQIR.pm\n'
} >"$work/x86.qir"
mkdir -p "$work/bin"
cp "$launcher" "$work/bin/qirl.exe"
run x86_host "$work/bin/qirl.exe" "$(win_path "$work/x86.qir")" bad
expect_status x86_host 1
expect_stderr x86_host "qirl.exe: error loading module 'bad' from archive entry 'bad.dll':" \
  "modules\\bad.dll: error 193"

finish "native modules end-to-end: all checks passed"
