#!/usr/bin/env bash
# End to end under Wine, with the reference host: field faults of a packed program.
# - A payload file in the cache damaged at its size (zeroed, as a disk error or a
#   scanner leaves it): the host itself, lua54.dll or qirzip.dll. The start fails or
#   ends in the loader; the launcher compares its files with the payload, writes anew
#   what differs and starts once more. Clean mode neither uses nor touches the cache;
#   a directory the caller named (QIR_GLOBAL_TEMP) is left as it is, and the loader's
#   status passes through.
# - A program that runs itself again by its bare name, from another folder: the child
#   is the launcher, with the child's own arguments, however deep.
# - The host's trace: the archive opened, each module loaded, from the archive or from
#   package.preload.
#
#   repair_e2e_test.sh LAUNCHER QIRPACK EXAMPLE_DIR HOST LUA54_DLL QIRZIP_DLL WORK_DIR
#
# HOST, LUA54_DLL and QIRZIP_DLL are the payload's files as the build made them.
set -u
launcher=$1
qirpack=$2
example=$3
host=$4
lua_dll=$5
qirzip_dll=$6
work=$7
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp" "$work/elsewhere"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"

unset QIR_GLOBAL_DEBUG QIR_GLOBAL_TMPDIR QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN QIR_GLOBAL_TRACE
export QIR_TMPDIR
QIR_TMPDIR=$(win_path "$work/tmp")

cache_dir_of() { echo "$work"/tmp/qir-*/cache-"$(cache_name_of "$1")"; }

must_pack -o "$work/hello.exe" --launcher "$launcher" "$example"

run hello_cold "$work/hello.exe" a
expect_status hello_cold 1
cache=$(cache_dir_of "$work/hello.exe")
[ -d "$cache" ] || fail "hello_cold: no cache directory $cache"

# --- a damaged payload file in the cache is written anew -------------------------------
# name in the cache, the build's file it must equal again
for pair in "hello.exe:$host" "lua54.dll:$lua_dll" "qirzip.dll:$qirzip_dll"; do
  name=${pair%%:*}
  built=${pair#*:}
  zero_file "$cache/$name"
  run "repair_$name" "$work/hello.exe" a
  expect_status "repair_$name" 1
  cmp -s "$work/hello_cold.out" "$work/repair_$name.out" || fail "repair_$name: output differs"
  [ -s "$work/repair_$name.err" ] && fail "repair_$name: stderr: $(head -c 600 "$work/repair_$name.err")"
  cmp -s "$cache/$name" "$built" || fail "repair_$name: $name is not the payload's again"
done

# Clean mode writes its own files afresh: the damaged cache is neither used nor touched.
zero_file "$cache/lua54.dll"
QIR_GLOBAL_CLEAN=1 run clean "$work/hello.exe" a
expect_status clean 1
cmp -s "$work/hello_cold.out" "$work/clean.out" || fail "clean: output differs"
all_zero "$cache/lua54.dll" || fail "clean: the cache's lua54.dll was written"
run repair_after_clean "$work/hello.exe" a
expect_status repair_after_clean 1
cmp -s "$cache/lua54.dll" "$lua_dll" || fail "repair_after_clean: lua54.dll is not the payload's again"

# A directory the caller named is used as it is: the loader's status (0xC0000135, which
# a Unix parent sees as 0x35) passes through, the file stays.
mkdir -p "$work/preset"
QIR_GLOBAL_TEMP=$(win_path "$work/preset") run preset_cold "$work/hello.exe" a
expect_status preset_cold 1
zero_file "$work/preset/lua54.dll"
QIR_GLOBAL_TEMP=$(win_path "$work/preset") run preset_damaged "$work/hello.exe" a
expect_status preset_damaged 53
all_zero "$work/preset/lua54.dll" || fail "preset_damaged: lua54.dll was written in the caller's directory"

# --- a program that runs itself again by its bare name ---------------------------------
# From a folder that does not hold it, so that only PATH finds "selfcall", and there the
# private directory stands first, holding the host under the launcher's name. Each level
# says what it was given; a child that were handed its parent's arguments would call
# itself again, until the depth guard stops it.
mkdir -p "$work/self-src"
cat >"$work/self-src/main.lua" <<'EOF'
package.preload["pre.loaded"] = function() return "from preload" end
local depth = tonumber(os.getenv("SELF_DEPTH") or "0")
print("depth " .. depth .. ": " .. table.concat(arg, "|", 1) .. " (" .. require("pre.loaded") .. ")")
if arg[1] == "sub" then os.exit(7) end
if depth >= 3 then os.exit(9) end
-- io.popen, not os.execute: the runtime's system() leaves errno set, so that Lua takes
-- any status but 0 for a failure to start.
local child = io.popen(("set SELF_DEPTH=%d&& selfcall sub two \"three four\""):format(depth + 1))
io.write(child:read("a"))
local _, how, code = child:close()
print("child: " .. tostring(how) .. " " .. tostring(code))
os.exit(code == 7 and 0 or 1)
EOF
must_pack -o "$work/selfcall.exe" --launcher "$launcher" "$work/self-src"
cd "$work/elsewhere"
QIR_GLOBAL_TRACE=1 run selfcall "$work/selfcall.exe" main
cd - >/dev/null
expect_status selfcall 0
printf '%s\n' "depth 0: main (from preload)" 'depth 1: sub|two|three four (from preload)' "child: exit 7" |
  diff -u - "$work/selfcall.out" >"$work/selfcall.diff" || fail "selfcall: output differs: $(cat "$work/selfcall.diff")"
# The child host saw that its launcher had not started it and started the launcher.
grep -q '^\[qir [0-9]* +[0-9.]* ms\] host: started by process [0-9]*, not by its launcher [0-9]*$' "$work/selfcall.err" ||
  fail "selfcall: no trace of the child host that relays"
grep -q '^\[qir [0-9]* +[0-9.]* ms\] host: starting its launcher .*selfcall.exe with this process.s command line$' \
  "$work/selfcall.err" || fail "selfcall: no trace of the relay"

# --- the host's trace ------------------------------------------------------------------
for line in "host: archive in $(win_path "$work/selfcall.exe") opened (after the launcher's image)" \
  "host: module 'pre.loaded' from package.preload" "host: started by process"; do
  grep -qF "] $line" "$work/selfcall.err" || fail "selfcall: no trace line '$line'"
done
QIR_GLOBAL_TRACE=1 run hello_traced "$work/hello.exe" a
expect_status hello_traced 1
grep -qF "] host: module 'lib.greet' from archive entry 'lib/greet.lua'" "$work/hello_traced.err" ||
  fail "hello_traced: no trace of lib.greet: $(head -c 1500 "$work/hello_traced.err")"
finish "repair_e2e_test: all checks passed"
