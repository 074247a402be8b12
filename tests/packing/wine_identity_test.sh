#!/usr/bin/env bash
# End to end under Wine: the Windows qirpack gives the probe launcher an icon, a version
# record, a manifest and the windowed subsystem; Windows' own version API, icoutils and
# objdump read them back, and runs show what the windowed subsystem does.
#
# usage: wine_identity_test.sh QIRPACK.exe QIRL_PROBE.exe IDENTITY_PROBE.exe OBJDUMP WORK_DIR
#                              VERSION (the project's)
# Needs WINEPREFIX (ctest's wine fixture sets it). Prints one line per check and a
# closing count; exits non-zero when a check fails.
set -u
qirpack=$1 launcher=$2 probe=$3 objdump=$4 work=$5 version=$6
. "$(dirname "$0")/../lib/wine_lib.sh"

rm -rf "$work"
mkdir -p "$work/app" "$work/tmp" "$work/c" "$work/w" "$work/clean"
printf 'print("hello")\n' >"$work/app/main.lua"

# An icon unlike the launcher's: 16x16 and 48x48 DIBs with their own pixels, a 64x64 PNG.
python3 - "$work/test.ico" <<'PY'
import struct, sys, zlib
def dib(side, seed):
    pixels = bytes((seed * 37 + i * 11) % 256 for i in range(side * side * 4))
    mask = bytes(side * ((side + 31) // 32 * 4))
    return struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 32, 0, 0, 0, 0, 0, 0) + pixels + mask
def png(side):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes((x * 4, 80, 200, 255) * side)[:side * 4] for x in range(side))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
images = [(16, dib(16, 1)), (48, dib(48, 2)), (64, png(64))]
out = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for side, data in images:
    out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open(sys.argv[1], "wb").write(out + b"".join(d for _, d in images))
PY

identity=(--icon "$(win_path "$work/test.ico")" --file-version 1.2.3.4 --product-version 5.6.7
          --version-string "CompanyName=Example Ltd" --version-string "FileDescription=Hello tool"
          --version-string "Comments=built by the identity test")
check "qirpack.exe packs with an icon and a version record" \
  pack -o "$(win_path "$work/c/app.exe")" --launcher "$(win_path "$launcher")" "${identity[@]}" "$(win_path "$work/app")"
check "qirpack.exe packs the same app windowed" \
  pack -o "$(win_path "$work/w/app.exe")" --launcher "$(win_path "$launcher")" "${identity[@]}" --windowed \
    "$(win_path "$work/app")"
for exe in "$work/c/app.exe" "$work/w/app.exe"; do
  check "objdump -p reads $(basename "$(dirname "$exe")")/app.exe" "$objdump" -p "$exe" >/dev/null
done

# --- the version record, read by the Windows version API -----------------------------
wine "$probe" version "$(win_path "$work/c/app.exe")" CompanyName FileDescription FileVersion \
  InternalName LegalCopyright OriginalFilename ProductName ProductVersion Comments \
  >"$work/version.txt" 2>&1
expected_version="fixed 1.2.3.4 5.6.7.0 3f 40004 1
translation 0409 04b0
string CompanyName=Example Ltd
string FileDescription=Hello tool
string FileVersion=1.2.3.4
string InternalName=app
string LegalCopyright=
string OriginalFilename=app.exe
string ProductName=
string ProductVersion=5.6.7.0
string Comments=built by the identity test"
check "GetFileVersionInfo/VerQueryValue read the fixed fields and strings" \
  test "$(tr -d '\r' <"$work/version.txt")" = "$expected_version"
[ "$(tr -d '\r' <"$work/version.txt")" = "$expected_version" ] || cat "$work/version.txt"
wine "$probe" version "$(win_path "$launcher")" >"$work/launcher_version.txt" 2>&1
check "  and the launcher's own record still reads $version.0" \
  grep -q "^fixed $version.0 $version.0 " "$work/launcher_version.txt"
# The launcher's version mark is read-only data, which the identity leaves as it is.
launcher_version_of() { pack --list "$(win_path "$1")" && tr -d '\r' <"$work/pack.log" | grep -qx "launcher-version: $version"; }
check "  and qirpack.exe --list still names the launcher's version $version" \
  launcher_version_of "$work/c/app.exe"

# --- a clean output: one resource section, a checksum over the whole file -------------
# A plain pack changes the launcher only in its image checksum; one with --clean in the
# slot too. Every output's checksum covers the whole file, archive and trailer included,
# as imagehlp's MapFileAndCheckSum computes it.
check "qirpack.exe packs the app plainly" \
  pack -o "$(win_path "$work/plain.exe")" --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
check "qirpack.exe packs the app with --clean" \
  pack -o "$(win_path "$work/clean.exe")" --clean --launcher "$(win_path "$launcher")" "$(win_path "$work/app")"
launcher_unchanged() {  # OUTPUT [SLOT_FIELD]: the launcher's bytes but for checksum (and slot)
  python3 - "$launcher" "$1" "${2:-}" <<'PY'
import struct, sys
launcher, out, field = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read(), sys.argv[3]
head = bytearray(out[:len(launcher)])
at = struct.unpack_from("<I", launcher, 0x3c)[0] + 24 + 64
head[at:at + 4] = launcher[at:at + 4]
if field:
    slot = launcher.find(b"__ENV_QIR_CLEAN__" + b" " * 15)
    if head[slot + 17:slot + 32] != field.encode().ljust(15):
        sys.exit(1)
    head[slot + 17:slot + 32] = launcher[slot + 17:slot + 32]
sys.exit(0 if head == launcher else 1)
PY
}
check "a plain pack keeps the launcher's bytes but for the checksum" launcher_unchanged "$work/plain.exe"
check "  and --clean changes the slot too, nothing else" launcher_unchanged "$work/clean.exe" QIR_CLEAN=1
rsrc_count() { "$objdump" -h "$1" | grep -c ' \.rsrc '; }
for exe in plain.exe c/app.exe w/app.exe; do
  check "$exe has one .rsrc section" test "$(rsrc_count "$work/$exe")" = 1
done
checksum_matches() {
  local line
  wine "$probe" checksum "$(win_path "$1")" >"$work/checksum.txt" 2>&1
  line=$(tr -d '\r' <"$work/checksum.txt")
  echo "  $line"
  read -r _ stored computed <<<"$line"
  [ -n "$stored" ] && [ "$stored" != 0 ] && [ "$stored" = "$computed" ]
}
for exe in plain.exe clean.exe c/app.exe w/app.exe; do
  check "imagehlp computes the checksum qirpack stored over the whole of $exe" \
    checksum_matches "$work/$exe"
done
check "the plain output runs" run_packed "$work/report_plain" "$work/plain.exe"

# --- the icon group, read by icoutils ------------------------------------------------
same_images() {  # the RT_ICON resources of the group are the icon file's images, in order
  python3 - "$1" "$work/test.ico" <<'PY'
import struct, subprocess, sys
exe, ico = sys.argv[1], open(sys.argv[2], "rb").read()
def raw(kind, name):
    return subprocess.run(["wrestool", "-x", "--raw", "--type=%d" % kind, "--name=%s" % name, exe],
                          capture_output=True, check=True).stdout
group = raw(14, "WINEXE")
count = struct.unpack_from("<H", group, 4)[0]
want = [ico[o:o + n] for n, o in (struct.unpack_from("<II", ico, 6 + 16 * i + 8) for i in range(3))]
got = [raw(3, struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]) for i in range(count)]
sys.exit(0 if got == want else 1)
PY
}
check "the icon group WINEXE holds the icon's images byte for byte" same_images "$work/c/app.exe"
wrestool -x --type=14 --name=WINEXE -o "$work/group.ico" "$work/c/app.exe" 2>/dev/null
icons=$(icotool -l "$work/group.ico" 2>&1)
check "icotool lists 16x16, 48x48 and 64x64" \
  test "$(grep -c -e '--width=16 --height=16' -e '--width=48 --height=48' -e '--width=64 --height=64' <<<"$icons")" = 3

# --- the manifest ---------------------------------------------------------------------
wrestool -x --raw --type=24 --name=1 "$work/c/app.exe" >"$work/manifest.xml" 2>/dev/null
wrestool -x --raw --type=24 --name=1 "$launcher" >"$work/launcher_manifest.xml" 2>/dev/null
check "without --manifest the launcher's manifest is kept" \
  cmp -s "$work/manifest.xml" "$work/launcher_manifest.xml"
launcher_cp=$(wrestool -x --raw --type=24 --name=1 "$launcher" | grep -o '<activeCodePage[^<]*</activeCodePage>')
check "  and keeps the launcher's settings" \
  grep -qF "$(wrestool -x --raw --type=24 --name=1 "$launcher" | grep requestedExecutionLevel)" "$work/manifest.xml"
if [ -n "$launcher_cp" ]; then
  check "  including its active code page" grep -qF "$launcher_cp" "$work/manifest.xml"
fi
printf '<?xml version="1.0" encoding="UTF-8"?>\n<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><assemblyIdentity type="win32" name="Example.Mine" version="1.0.0.0"/></assembly>\n' \
  >"$work/mine.manifest"
check "qirpack.exe packs with the user's manifest" \
  pack -o "$(win_path "$work/m.exe")" --launcher "$(win_path "$launcher")" --manifest "$(win_path "$work/mine.manifest")" \
    "$(win_path "$work/app")"
wrestool -x --raw --type=24 --name=1 "$work/m.exe" >"$work/m.xml" 2>/dev/null
check "  which is read back with its own identity" grep -q 'name="Example.Mine"' "$work/m.xml"
check "  and runs" run_packed "$work/report_m" "$work/m.exe"
check "  with one .rsrc section" test "$(rsrc_count "$work/m.exe")" = 1
check "  and the whole file's checksum" checksum_matches "$work/m.exe"

# --- windowed and console builds of one application ------------------------------------
check "the console build runs" run_packed "$work/report_c" "$work/c/app.exe"
check "the windowed build runs" run_packed "$work/report_w" "$work/w/app.exe" one
dir_c=$(unix_path "$(report_value "$work/report_c" QIR_TEMP)")
dir_w=$(unix_path "$(report_value "$work/report_w" QIR_TEMP)")
check "the windowed build's cache directory is cache-<its trailer name>" \
  test "$(basename "$dir_w")" = "cache-$(cache_name_of "$work/w/app.exe")"
check "the two builds never share a cache directory" test -n "$dir_c" -a "$dir_c" != "$dir_w"
check "the windowed build's interpreter has subsystem 2" \
  test "$(subsystem_of "$dir_w/app.exe" 2>/dev/null)" = 00000002
check "the console build's interpreter has subsystem 3" \
  test "$(subsystem_of "$dir_c/app.exe" 2>/dev/null)" = 00000003
check "the windowed interpreter gets the arguments" grep -qx 'argv one' "$work/report_w"
check "no stamping complaint" test -z "$(grep -h 'assertion failed' "$work/report_w.out" "$work/report_c.out")"

check "qirpack.exe packs windowed and --clean" \
  pack -o "$(win_path "$work/clean/app.exe")" --clean --windowed --launcher "$(win_path "$launcher")" \
    "$(win_path "$work/app")"
check "  which runs" run_packed "$work/report_cl" "$work/clean/app.exe"
temp_cl=$(report_value "$work/report_cl" QIR_TEMP)
check "  in a per-process directory removed afterwards" \
  test -n "$temp_cl" -a ! -e "$(unix_path "$temp_cl")"

# --- refusals by the Windows build ---------------------------------------------------
printf 'not an icon\n' >"$work/bad.ico"
refused() {  # refused STATUS MESSAGE ARGS...
  local status=$1 message=$2
  shift 2
  rm -f "$work/refused.exe"
  pack -o "$(win_path "$work/refused.exe")" --launcher "$(win_path "$launcher")" "$@" "$(win_path "$work/app")"
  local got=$?
  [ "$got" = "$status" ] && grep -q "$message" "$work/pack.log" && [ ! -e "$work/refused.exe" ]
}
check "a file that is not an icon is refused" refused 1 "not an icon file" --icon "$(win_path "$work/bad.ico")"
check "a bad version is a usage error" refused 2 "is not of the form A.B.C.D" --file-version 1.x
check "a flag with a value is a usage error" refused 2 "takes no value" --windowed=1

finish
