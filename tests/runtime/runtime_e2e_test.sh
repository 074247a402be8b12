#!/usr/bin/env bash
# End to end under Wine: an installed runtime. qirpack --unpack-runtime (Windows and
# Linux) writes what a cold start writes; installed beside the program under Program
# Files and made read-only, it runs the program (its native modules too), in clean mode
# as well, and the run leaves the prefix's drive (the Windows folder aside) and the temp
# root as they were; QIR_GLOBAL_TEMP goes before it; a .qir archive finds it beside
# itself. A runtime of another version, an incomplete one, a world-writable one and one
# of another account are not used, left byte for byte, and the trace says why. A
# native module missing from a runtime gives its error and is not written.
#
#   runtime_e2e_test.sh LAUNCHER QIRPACK NATIVE_QIRPACK FIXTURES_DIR OBJDUMP WORK_DIR
#
# LAUNCHER is qirl.exe with the reference host; FIXTURES_DIR holds the host tests'
# native modules. Making a folder read-only and giving one to another account needs root.
set -u
launcher=$1 qirpack=$2 native_qirpack=$3 fixtures=$4 objdump=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
. "$here/../lib/skip.sh"
unset QIR_GLOBAL_DEBUG QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN QIR_GLOBAL_TRACE QIR_TMPDIR
export QIR_GLOBAL_TMPDIR
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")

# The program's folder under the prefix's Program Files, removed (and unmounted) at the end.
programs="$WINEPREFIX/drive_c/Program Files"
install="$programs/QIR runtime test"
mounted=()
finish_up() {
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$install" "$install-qir"
}
trap finish_up EXIT
read_only() {  # DIR: made really read-only, for root too (a read-only bind mount)
  mount --bind "$1" "$1" 2>"$work/mount.err" || return 1
  mounted+=("$1")
  mount -o remount,ro,bind "$1" 2>>"$work/mount.err"
}
writable_again() {
  umount "$1" && mounted=("${mounted[@]/$1/}")
}
c_path() { local p=${1#"$WINEPREFIX/drive_c"}; printf 'C:%s' "${p//\//\\}"; }

# --- the application: a native module in a folder, one that imports a declared DLL -----
app=$work/app
mkdir -p "$app/lib" "$app/alpha"
cat >"$app/main.lua" <<'LUA'
print(qir.temp)
if ... == "native" then
  print(require("alpha.util"), require("needsdep"))
end
LUA
cp "$fixtures/alpha/util.dll" "$app/alpha/"
cp "$fixtures/needsdep.dll" "$app/"
cp "$fixtures/dep-archive/qirdep.dll" "$app/lib/"
printf '# imported by needsdep.dll\nlib/qirdep.dll\n' >"$app/qir-deps.txt"
must_pack -o "$work/app.exe" --launcher "$(win_path "$launcher")" "$(win_path "$app")"
name=$(cache_name_of "$work/app.exe")
[ -n "$name" ] || fail "no cache name for app.exe"

# What a cold start in the per-user cache writes and prints.
mkdir -p "$work/tmp-cold"
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp-cold") run cold "$work/app.exe" native
expect_status cold 0
cold_cache=$(echo "$work"/tmp-cold/qir-*/cache-"$name")
[ -d "$cold_cache" ] || fail "cold: no cache directory $cold_cache"
tail -n +2 "$work/cold.out" >"$work/native.expected"
grep -q . "$work/native.expected" || fail "cold: no module output: $(cat "$work/cold.out")"

# Every file below DIR with its digest, .qir-program left out.
files_of() { (cd "$1" && find . -type f ! -name .qir-program -exec sha256sum {} + | sort -k2); }
# DIR byte for byte and entry for entry: names, kinds, sizes, modes, owners, times.
state_of() {
  (cd "$1" && find . -printf '%p %y %s %m %U %G %T@\n' | sort && find . -type f -exec sha256sum {} + | sort -k2)
}

# --- qirpack --unpack-runtime writes what the cold start wrote ---------------------------
must_pack --unpack-runtime "$(win_path "$work/app.exe")"
runtime=$work/qir-runtime/cache-$name
check "the Windows qirpack wrote $runtime" test -d "$runtime"
check "its summary line" grep -q "cache-$name: 4 files of the launcher's payload, 3 native modules and DLLs" \
  "$work/pack.log"
check "the runtime holds what a cold start writes, less .qir-program" \
  diff <(files_of "$cold_cache") <(files_of "$runtime")
check "the interpreter is stamped for the console, as the program is" \
  test "$(subsystem_of "$runtime/app.exe")" = 00000003
must_pack -o "$(win_path "$work/win.exe")" --windowed --launcher "$(win_path "$launcher")" "$(win_path "$app")"
must_pack --unpack-runtime "$(win_path "$work/win.exe")" -o "$(win_path "$work/win-runtime")"
check "a windowed program's interpreter is stamped windowed" \
  test "$(subsystem_of "$work/win-runtime/cache-$(cache_name_of "$work/win.exe")/win.exe")" = 00000002
if [ -x "$native_qirpack" ]; then
  "$native_qirpack" --unpack-runtime "$work/app.exe" -o "$work/linux-runtime" >"$work/native-pack.log" 2>&1 ||
    fail "the Linux qirpack: $(cat "$work/native-pack.log")"
  check "the Linux qirpack writes the same bytes" \
    diff <(files_of "$runtime") <(files_of "$work/linux-runtime/cache-$name")
else
  fail "needs the native build's qirpack ($native_qirpack)"
fi
pack --unpack-runtime "$(win_path "$app/main.lua")"
check "a file that is not packed is refused" grep -q "is not a packed file" "$work/pack.log"

# --- installed under Program Files and made read-only: used, and nothing is written -------
rm -rf "$install"
mkdir -p "$install"
cp "$work/app.exe" "$install/"
cp -a "$work/qir-runtime" "$install/"
read_only "$install" || skip "cannot make a read-only bind mount (root needed): $(cat "$work/mount.err")"
installed_runtime="$(c_path "$install")\\qir-runtime\\cache-$name"
# The prefix's drive, its Windows folder aside, and the temp root the runs are given.
drive_state() {
  (cd "$WINEPREFIX/drive_c" && find . -path ./windows -prune -o -printf '%p %y %s %m %T@\n' | sort)
  state_of "$work/tmp"
}
before=$(drive_state)

QIR_GLOBAL_TRACE=1 run installed "$(c_path "$install")\\app.exe" native
expect_status installed 0
check "qir.temp is the installed runtime" test "$(head -n 1 "$work/installed.out")" = "$installed_runtime"
check "the native modules load from it" diff "$work/native.expected" <(tail -n +2 "$work/installed.out")
expect_stderr installed "private directory $installed_runtime (installed runtime, used read-only)" \
  "host: native $installed_runtime\\modules\\alpha\\util.dll: present in the installed runtime"
check "the drive and the temp root are unchanged by the run" diff <(echo "$before") <(drive_state)

QIR_GLOBAL_CLEAN=1 run installed_clean "$(c_path "$install")\\app.exe" native
expect_status installed_clean 0
check "clean mode runs from it too" test "$(head -n 1 "$work/installed_clean.out")" = "$installed_runtime"
check "clean mode leaves the drive and the temp root unchanged" diff <(echo "$before") <(drive_state)

mkdir -p "$work/preset"
QIR_GLOBAL_TEMP=$(win_path "$work/preset") run installed_preset "$(c_path "$install")\\app.exe"
expect_status installed_preset 0
check "QIR_GLOBAL_TEMP goes before the installed runtime" \
  test "$(head -n 1 "$work/installed_preset.out")" = "$(win_path "$work/preset")"

# --- a .qir archive: its runtime beside it, keyed by its own cache name ---------------------
must_pack --archive -o "$(win_path "$work/app.qir")" "$(win_path "$app")"
qname=$(cache_name_of "$work/app.qir")
must_pack --unpack-runtime "$(win_path "$work/app.qir")" --launcher "$(win_path "$launcher")"
check "the .qir's runtime holds the interpreter as qirl.exe" test -f "$work/qir-runtime/cache-$qname/qirl.exe"
mkdir -p "$install-qir"
cp "$work/app.qir" "$install-qir/"
cp -a "$work/qir-runtime" "$install-qir/"
read_only "$install-qir" || fail "cannot make $install-qir read-only"
before=$(drive_state)
run qir "$launcher" "$(c_path "$install-qir")\\app.qir" native
expect_status qir 0
check "qirl.exe app.qir runs from the runtime beside the archive" \
  test "$(head -n 1 "$work/qir.out")" = "$(c_path "$install-qir")\\qir-runtime\\cache-$qname"
check "qirl.exe app.qir: its modules load" diff "$work/native.expected" <(tail -n +2 "$work/qir.out")
check "qirl.exe app.qir leaves the drive and the temp root unchanged" diff <(echo "$before") <(drive_state)
writable_again "$install-qir"
writable_again "$install"

# --- a native module missing from the runtime: its error, and nothing written -------------
mv "$install/qir-runtime/cache-$name/modules/alpha/util.dll" "$work/util.dll.kept"
run missing_module "$(c_path "$install")\\app.exe" native
expect_status missing_module 1
expect_stderr missing_module "error loading module 'alpha.util' from archive entry 'alpha/util.dll':" \
  "$installed_runtime\\modules\\alpha\\util.dll is missing; the installed runtime is read-only"
check "the missing module is not written into the runtime" \
  test ! -e "$install/qir-runtime/cache-$name/modules/alpha/util.dll"
mv "$work/util.dll.kept" "$install/qir-runtime/cache-$name/modules/alpha/util.dll"

# --- runtimes that are not used: left byte for byte, the start goes on, the trace says why --
not_used() {  # CASE WHY: the installed runtime as CASE left it
  local case=$1 why=$2 state
  state=$(state_of "$install/qir-runtime")
  QIR_GLOBAL_TRACE=1 run "$case" "$(c_path "$install")\\app.exe" native
  expect_status "$case" 0
  check "$case: the run goes on in the per-user cache" \
    test "$(head -n 1 "$work/$case.out")" = "$(win_path "$(echo "$work"/tmp/qir-*)")\\cache-$name"
  check "$case: the modules load from there" diff "$work/native.expected" <(tail -n +2 "$work/$case.out")
  expect_stderr "$case" "$why"
  check "$case: the runtime is left byte for byte" diff <(echo "$state") <(state_of "$install/qir-runtime")
}
rt="$install/qir-runtime/cache-$name"
other=0000000000000000000000000000000000000000
mv "$rt" "$install/qir-runtime/cache-$other"
not_used other_version "installed runtime $installed_runtime: none (a runtime of other content, or of another version)"
mv "$install/qir-runtime/cache-$other" "$rt"

mv "$rt/lua54.dll" "$work/lua54.dll.kept"
not_used incomplete "installed runtime $installed_runtime: not used: lua54.dll is absent"
mv "$work/lua54.dll.kept" "$rt/lua54.dll"

chmod 777 "$rt"
not_used world_writable "installed runtime $installed_runtime: not used: writable by another account"
chmod 755 "$rt"

chown -R 4242:4242 "$install/qir-runtime" || skip "cannot give the runtime to another account (root needed)"
not_used foreign_owner "installed runtime $(c_path "$install")\\qir-runtime: not used: owned by another account"
chown -R 0:0 "$install/qir-runtime"

finish
