#!/usr/bin/env bash
# A shipped module's own test scripts, from its Debian source tree, each packed in one
# command by the Linux qirpack with the shipped modules' folder as its search path and
# run under Wine from a copy of the folder the script expects as its current directory
# (where it reads its data files). Each script is judged by its own success criterion:
# its exit status and the line it prints when every check passed.
#
#   module_test.sh CASE QIRPACK LAUNCHER MODULES_DIR TREE WORK_DIR
#
# CASE is lfs, lpeg, cjson, socket, term or yaml; MODULES_DIR the staged share/qir/lua/5.4;
# TREE the module's source tree. LuaSocket's rockspec builds socket.core with
# LUASOCKET_DEBUG, which its client-server test needs (it times each transfer through
# the extra value that build returns).
set -u
case=$1 qirpack=$2 launcher=$3 modules=$4 tree=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/tmp"
work=$(cd "$work" && pwd)
. "$here/../lib/wine_lib.sh"
export QIR_GLOBAL_TMPDIR
QIR_GLOBAL_TMPDIR=$(win_path "$work/tmp")
unset QIR_GLOBAL_TEMP QIR_GLOBAL_CLEAN QIR_GLOBAL_DEBUG

if [ ! -x "$qirpack" ]; then
  echo "FAIL needs the native build's qirpack ($qirpack)"
  exit 1
fi

# pack_script NAME SCRIPT [OPTION...]: NAME.exe runs SCRIPT as its main.lua, with the
# modules it requires found in the shipped folder as ?.dll and ?.lua.
pack_script() {
  local name=$1 script=$2
  shift 2
  "$qirpack" -o "$work/$name.exe" --launcher "$launcher" --cpath "$modules/?.dll" \
    --path "$modules/?.lua;$here/?.lua" "$@" "$script=main.lua" >"$work/$name.pack.log" 2>&1 || {
    fail "$name: qirpack $script: $(cat "$work/$name.pack.log")"
    return 1
  }
}
# without FILE OUT START END LINES WHY: FILE less the lines from the one matching START
# to the next one matching END (only that line when END is empty), into OUT; a check
# that exactly LINES lines went.
without() {
  local file=$1 out=$2 start=$3 end=$4 lines=$5 why=$6
  if [ -n "$end" ]; then
    sed "/$start/,/$end/d" "$file" >"$out"
  else
    sed "/$start/d" "$file" >"$out"
  fi
  check "$(basename "$file"): left out $lines line(s) ($why)" \
    test "$(diff "$file" "$out" | grep -c '^<')" = "$lines"
}
# packed_natives NAME: the native modules the summary of NAME's packing counted.
packed_natives() { sed -nE 's/^.*: [0-9]+ files?, ([0-9]+) native modules?[,;].*$/\1/p' "$work/$1.pack.log"; }

# run_script NAME DIR WANT ARGS...: runs NAME.exe in DIR; it must exit 0 with a last line
# of output matching the extended regular expression WANT.
run_script() {
  local name=$1 dir=$2 want=$3
  shift 3
  pushd "$dir" >/dev/null || return
  run "$name" "$work/$name.exe" "$@"
  popd >/dev/null || return
  local last
  last=$(tail -n 1 "$work/$name.out")
  if [ "$status" = 0 ] && [[ $last =~ $want ]]; then
    echo "ok   $name: $last"
    passed=$((passed + 1))
  else
    fail "$name: status $status, last line '$last', wanted '$want'; stderr: $(tail -c 600 "$work/$name.err")"
  fi
}

# expect_natives NAME COUNT: the packing found COUNT native modules in the shipped folder.
expect_natives() {
  check "$1 packs $2 shipped native module(s)" test "$(packed_natives "$1")" = "$2"
}

case $case in
lfs)
  # tests/test.lua, as Debian's build runs it. It works in the current directory and
  # lists /tmp 8000 times: Wine shows the Linux /tmp as \tmp of drive Z:, which the
  # current directory is on. Its block of links is left out: Wine's CreateSymbolicLinkA
  # is a stub that reports success and makes no link, so the block's first check of the
  # link fails (the hard links inside it are only reached through the symbolic one).
  mkdir -p "$work/lfs-run"
  without "$tree/tests/test.lua" "$work/lfs-test.lua" '^if lfs.link (tmpfile, "_a_link_for_test_", true) then$' \
    '^end$' 39 "lfs.link: symbolic links are a stub of Wine"
  pack_script lfs "$work/lfs-test.lua" && expect_natives lfs 1 &&
    run_script lfs "$work/lfs-run" '^\.+Ok!$'
  ;;
lpeg)
  pack_script lpeg "$tree/test.lua" && expect_natives lpeg 1 &&
    run_script lpeg "$work" '^OK$'
  ;;
cjson)
  # tests/test.lua from tests/, as Debian's build runs it, with the sample documents as
  # arguments: the script decodes, encodes and decodes each again and compares.
  cp -r "$tree/tests" "$work/cjson-run"
  # It requires cjson and cjson.util: the all-in-one cjson.dll, and cjson/util.lua, which
  # lua5.4 and the host find on the path before they try cjson.dll for it.
  pack_script cjson "$tree/tests/test.lua" && expect_natives cjson 1 &&
    (cd "$work/cjson-run" && ls example*.json rfc-example*.json numbers.json types.json) \
      >"$work/cjson.docs" &&
    run_script cjson "$work/cjson-run" '^==> Summary: all tests succeeded$' $(cat "$work/cjson.docs")
  ;;
socket)
  # The scripts of test/ that need no server elsewhere: each is packed on its own and run
  # from a copy of test/ (mimetest.lua reads testsupport.lua and writes its files there).
  cp -r "$tree/test" "$work/socket-run"
  while read -r script natives want; do
    name=socket-${script%.lua}
    pack_script "$name" "$tree/test/$script" && expect_natives "$name" "$natives" &&
      run_script "$name" "$work/socket-run" "$want"
  done <<'EOF'
hello.lua 2 ^Hello\ from\ LuaSocket\ [0-9.]+\ and\ MIME\ [0-9.]+!$
ltn12test.lua 0 ^testing\ filter\.chain\ .*:\ ok$
mimetest.lua 2 ^done\ in\ [0-9.]+s$
urltest.lua 1 ^the\ library\ passed\ all\ tests$
excepttest.lua 1 ^OK$
stufftest.lua 1 ^ok$
test_bind.lua 1 ^done!$
test_getaddrinfo.lua 1 ^done!$
test_socket_error.lua 1 ^Passed!\ Error\ is\ .+$
EOF

  # The client-server test: testsrvr.lua in the background, testclnt.lua against it on
  # the loopback, both on a port that was free a moment ago (the scripts take the
  # globals host and port, set here by a two-line main.lua). testclnt.lua reports on
  # stderr, ends each failure with "!" after "ERROR:" and exits with status 0 either way;
  # it passed when it reached its last line. Two of its checks are left out, as they
  # send traffic off the loopback: "host not found" resolves host.is.invalid through the
  # machine's DNS server, and connect_timeout() connects to 10.0.0.1:81.
  without "$tree/test/testclnt.lua" "$work/testclnt.lua" '^    printf("host not found: ")$' \
    '^    pass("ok")$' 4 "host not found: a name lookup off the loopback"
  without "$work/testclnt.lua" "$work/testclnt-local.lua" '^connect_timeout()$' '' 1 \
    "connect_timeout: a connection to 10.0.0.1"
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  for side in srvr clnt; do
    mkdir -p "$work/$side"
    printf 'port = "%s"\nrequire "test%s"\n' "$port" "$side" >"$work/$side/main.lua"
  done
  cp "$tree/test/testsrvr.lua" "$work/srvr/"
  cp "$work/testclnt-local.lua" "$work/clnt/testclnt.lua"
  for side in srvr clnt; do
    "$qirpack" -o "$work/test$side.exe" --launcher "$launcher" --cpath "$modules/?.dll" \
      --path "$modules/?.lua" "$work/$side" >"$work/test$side.pack.log" 2>&1 ||
      fail "test$side: qirpack: $(cat "$work/test$side.pack.log")"
  done
  wine "$work/testsrvr.exe" >"$work/testsrvr.out" 2>"$work/testsrvr.err" </dev/null &
  server=$!
  # The client connects once the server listens on the port (a LISTEN entry, state 0A,
  # for it in /proc/net/tcp), or fails at once if the server ended.
  hex_port=$(printf '%04X' "$port")
  for _ in $(seq 1 300); do
    awk -v p=":$hex_port" '$2 ~ p "$" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  run testclnt "$work/testclnt.exe"
  check "testclnt.lua exits 0" test "$status" = 0
  check "testclnt.lua reports no error" bash -c "! grep -n 'ERROR' '$work/testclnt.err'"
  check "testclnt.lua reaches its end" grep -qE '^testing: done in [0-9.]+s$' "$work/testclnt.err"
  # The client's last command ends the server; one that is still running is a failure.
  for _ in $(seq 1 100); do
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server" 2>/dev/null; then
    kill "$server"
    fail "testsrvr.lua was still running after the client ended"
  fi
  wait "$server"
  echo "testclnt.lua: $(grep -c '' "$work/testclnt.err") lines of report, $(grep -c 'WARNING' "$work/testclnt.err") warnings (a send that the system buffered in full)"
  ;;
term)
  # lua-term carries no test script: this one checks what its C module and its Lua
  # modules do, run with its standard streams on files (isatty is false there).
  pack_script term "$here/term_test.lua" && expect_natives term 1 &&
    run_script term "$work" '^term: all checks passed$'
  ;;
yaml)
  # lyaml's specs need a framework Debian does not carry: this script checks its C module
  # (libyaml linked in) and its Lua modules.
  pack_script yaml "$here/yaml_test.lua" && expect_natives yaml 1 &&
    run_script yaml "$work" '^yaml: all checks passed$'
  ;;
*)
  echo "usage: $0 lfs|lpeg|cjson|socket|term|yaml QIRPACK LAUNCHER MODULES_DIR TREE WORK_DIR" >&2
  exit 2
  ;;
esac
finish
