#!/usr/bin/env python3
"""Reads the resources back out of built launcher executables with wrestool (icoutils)
and checks each one: the manifest's identity, dependency, execution level and active
code page, the icon group "WINEXE" with 16x16 and 32x32 images, the version record of
the project's version with the launcher's strings, and the version mark in the
read-only data. Prints one line per check and a closing count; exits non-zero on a
failure.

usage: check_resources.py --version VERSION --copyright LINE [--icon GENERATED.ico] EXE...
"""
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
WS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"

passed = 0
failed = 0


def check(what, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok   " + what)
    else:
        failed += 1
        print("FAIL " + what + (": " + detail if detail else ""))


def wrestool(*args):
    result = subprocess.run(["wrestool", *args], capture_output=True)
    if result.returncode != 0:
        raise RuntimeError("wrestool %s: %s" % (" ".join(args), result.stderr.decode()))
    return result.stdout


def listed(exe):
    """(type, name) pairs from wrestool's listing, as it prints them."""
    pairs = []
    for line in wrestool("-l", exe).decode().splitlines():
        fields = dict(f[2:].split("=", 1) for f in line.split() if f.startswith("--"))
        pairs.append((fields.get("type"), fields.get("name", "").strip("'")))
    return pairs


def check_manifest(exe):
    text = wrestool("-x", "--raw", "--type=24", "--name=1", exe)
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        check("manifest parses as XML", False, str(e))
        return
    check("manifest is an assembly", root.tag == ASM_V1 + "assembly", root.tag)
    identity = root.find(ASM_V1 + "assemblyIdentity")
    check("manifest identity win32 QIR 0.0.0.0",
          identity is not None and identity.attrib == {"type": "win32", "name": "QIR",
                                                       "version": "0.0.0.0"},
          str(identity.attrib if identity is not None else None))
    dep = root.find("%sdependency/%sdependentAssembly/%sassemblyIdentity" % ((ASM_V1,) * 3))
    want = {"type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"}
    check("manifest depends on Common-Controls 6.0.0.0",
          dep is not None and dep.attrib == want, str(dep.attrib if dep is not None else None))
    level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                      % ((ASM_V3,) * 4))
    check("manifest requests asInvoker without UI access",
          level is not None and level.attrib == {"level": "asInvoker", "uiAccess": "false"},
          str(level.attrib if level is not None else None))
    # The loader reads the setting only in this namespace and only under
    # application/windowsSettings; anywhere else it is silently ignored.
    pages = root.findall("%sapplication/%swindowsSettings/%sactiveCodePage"
                         % (ASM_V3, ASM_V3, WS_2019))
    check("manifest sets the active code page to UTF-8",
          len(pages) == 1 and (pages[0].text or "").strip() == "UTF-8",
          str([p.text for p in pages]))


def icon_images(ico):
    """{(width, height): image bytes} of an icon file."""
    images = {}
    for i in range(struct.unpack_from("<H", ico, 4)[0]):
        w, h, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images[(w or 256, h or 256)] = ico[offset:offset + length]
    return images


def check_icons(exe, generated):
    # wrestool rebuilds an icon file from the group and the icons it names.
    ico = wrestool("-x", "--type=14", "--name=WINEXE", exe)
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    check("icon group WINEXE is an icon file", reserved == 0 and kind == 1, repr(ico[:6]))
    sizes = []
    for i in range(count):
        w, h, _, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        w, h = w or 256, h or 256
        header = struct.unpack_from("<IiiHH", ico, offset)
        check("icon %dx%d image header matches its entry" % (w, h),
              header == (40, w, 2 * h, 1, bits) and offset + length <= len(ico), str(header))
        check("icon %dx%d has 32-bit colour" % (w, h), bits == 32, str(bits))
        sizes.append((w, h))
    check("icon sizes are 16x16 and 32x32", sorted(sizes) == [(16, 16), (32, 32)], str(sizes))
    if generated is not None:
        check("icon images are the generated ones", icon_images(ico) == icon_images(generated))


def version_nodes(data, at=0):
    """Yields (key, value bytes, value type, depth) for a version block and its children."""
    stack = [(at, at + struct.unpack_from("<H", data, at)[0], 0)]
    while stack:
        start, end, depth = stack.pop()
        length, value_length, value_type = struct.unpack_from("<HHH", data, start)
        key_end = start + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[start + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        size = value_length * 2 if value_type == 1 else value_length
        yield key, data[value_at:value_at + size], value_type, depth
        child = (value_at + size + 3) & ~3
        children = []
        while child < end:
            child_length = struct.unpack_from("<H", data, child)[0]
            if child_length == 0:
                break
            children.append((child, child + child_length, depth + 1))
            child = (child + child_length + 3) & ~3
        stack.extend(reversed(children))


def check_version(exe, version, copyright_line):
    data = wrestool("-x", "--raw", "--type=16", exe)
    nodes = list(version_nodes(data))
    key, fixed, _, _ = nodes[0]
    check("version record is VS_VERSION_INFO", key == "VS_VERSION_INFO", key)
    sig, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<6I", fixed, 0)
    check("version fixed info signature", sig == 0xFEEF04BD, hex(sig))
    parts = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    want = (parts[0] << 16 | parts[1], parts[2] << 16 | parts[3])
    check("file and product version %s.%s.%s.%s" % tuple(parts),
          (file_ms, file_ls) == want and (prod_ms, prod_ls) == want,
          str((file_ms, file_ls, prod_ms, prod_ls)))
    strings = {k: v.decode("utf-16-le").rstrip("\0") for k, v, t, depth in nodes if depth == 3}
    tables = [k for k, _, _, depth in nodes if depth == 2 and k != "Translation"]
    check("version has a string table", tables == ["040904b0"], str(tables))
    want_strings = {"CompanyName": "", "FileDescription": "", "FileVersion": version, "InternalName": "",
                    "LegalCopyright": "", "OriginalFilename": "", "ProductName": "", "ProductVersion": version}
    check("version strings are the launcher's version, its names blank", strings == want_strings,
          str(strings))


def check_version_mark(exe, version):
    with open(exe, "rb") as f:
        data = f.read()
    marker = b"__QIR_LAUNCHER_VERSION__"
    at = data.find(marker)
    mark = data[at + len(marker):at + 48] if at >= 0 else b""
    check("version mark names %s" % version,
          at >= 0 and mark == version.encode().ljust(24, b"\0") and data.find(marker, at + 1) < 0,
          repr(mark))
def check_exe(exe, generated, version, copyright_line):
    print("# " + exe)
    pairs = listed(exe)
    for kind, name, label in (("24", "1", "manifest"), ("14", "WINEXE", "icon group"),
                              ("16", "1", "version")):
        check("%s resource (type %s, name %s) listed" % (label, kind, name),
              (kind, name) in pairs, str(pairs))
    check_manifest(exe)
    check_icons(exe, generated)
    check_version(exe, version, copyright_line)
    check_version_mark(exe, version)


def main():
    args = sys.argv[1:]
    generated = version = copyright_line = None
    while len(args) >= 2 and args[0] in ("--icon", "--version", "--copyright"):
        if args[0] == "--icon":
            with open(args[1], "rb") as f:
                generated = f.read()
        elif args[0] == "--version":
            version = args[1]
        else:
            copyright_line = args[1]
        args = args[2:]
    if not args or version is None or copyright_line is None:
        sys.stderr.write(__doc__)
        return 2
    for exe in args:
        try:
            check_exe(exe, generated, version, copyright_line)
        except (RuntimeError, struct.error, IndexError, UnicodeDecodeError) as e:
            check("resources of " + exe + " readable", False, str(e))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
