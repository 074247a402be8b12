#!/usr/bin/env python3
"""natives/notices.py on small component lists: what it writes from good notices (the
third-party notices with each notice verbatim, the Debian copyright file with each
component's copyright, licence and installed files), and the notices it refuses, so
that a component whose notice cannot be read stops the configuration.

usage: notices_test.py NOTICES.py WORK_DIR
Prints one line per check and a closing count; exits non-zero on a failure.
"""
import os
import shutil
import subprocess
import sys

passed = failed = 0


def check(what, ok, detail=""):
    global passed, failed
    ok = bool(ok)
    passed, failed = passed + ok, failed + (not ok)
    print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else ": " + detail))


EXPAT = """\
 Permission is hereby granted, free of charge, to any person obtaining a copy
 of this software and associated documentation files (the "Software").
 .
 THE SOFTWARE IS PROVIDED "AS IS"."""

GOOD_MODULE = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fixture

Files: *
Copyright:
 2001-2003 First Author
 2004 Second Author <second@example.org>
License: Expat

Files: debian/*
Copyright: 2010 A Packager
License: Expat

License: Expat
""" + EXPAT + "\n"

GOOD_LAUNCHER = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/

Files: *
Copyright: 1995 Zlib Authors
License: Zlib
 This software is provided 'as-is'.
 .
    1. Indented, as the original.
"""

LICENSE = """\
MIT License

Copyright (c) 2026 Fixture Developers

Permission is hereby granted, free of charge.
"""


def component(name, part, license_id, notice, files, modules=(), links=()):
    lines = ["component: " + name, "part: " + part, "package: %s (source)" % name,
             "version: 1:1.2.3+dfsg-4", "license: " + license_id, "notice: " + notice]
    lines += ["module: " + m for m in modules] + ["file: " + f for f in files]
    lines += ["links: " + link for link in links]
    return "\n".join(lines) + "\n\n"


def run(script, work, manifest_text):
    manifest = os.path.join(work, "components.txt")
    with open(manifest, "w") as f:
        f.write(manifest_text)
    license_file = os.path.join(work, "LICENSE")
    with open(license_file, "w") as f:
        f.write(LICENSE)
    md, cr = os.path.join(work, "THIRD-PARTY.md"), os.path.join(work, "copyright")
    for path in (md, cr):
        if os.path.exists(path):
            os.remove(path)
    result = subprocess.run(
        [sys.executable, script, "--manifest", manifest, "--license", license_file,
         "--version", "9.9.9", "--contact", "Fixture <fixture@example.org>",
         "--root", "usr", "--launcher", "share/qir/qirl.exe", "--modules", "share/qir/lua/5.4",
         "--markdown", md, "--copyright", cr], capture_output=True, text=True)
    texts = []
    for path in (md, cr):
        texts.append(open(path).read() if os.path.exists(path) else None)
    return result, texts[0], texts[1]


def main():
    script, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    def notice(name, text):
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    good_module, good_launcher = notice("module", GOOD_MODULE), notice("launcher", GOOD_LAUNCHER)
    manifest = (component("zlibish", "launcher", "Zlib", good_launcher, ["zlib1.dll", "lua54.dll"])
                + component("fixmod", "module", "MIT", good_module, ["fix.dll", "fix/util.lua"],
                            ["fix"]))
    result, md, cr = run(script, work, manifest)
    check("good notices are written", result.returncode == 0 and md and cr, result.stderr)
    if md and cr:
        check("the notices name QIR's version and copyright",
              "## QIR 9.9.9 (MIT)" in md and "    Copyright (c) 2026 Fixture Developers" in md)
        check("each component has a row with its upstream and Debian versions",
              "| fixmod | 1.2.3 (Debian fixmod 1:1.2.3+dfsg-4) | MIT |" in md
              and "| zlibish | 1.2.3 (Debian zlibish 1:1.2.3+dfsg-4) | Zlib |" in md, md)
        check("each notice is carried verbatim",
              all("\n".join("    " + l if l.strip() else "" for l in text.splitlines()) in md
                  for text in (GOOD_MODULE, GOOD_LAUNCHER)))
        check("the copyright file is machine-readable, QIR's own code under Expat",
              cr.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
              and "Files: *\nCopyright: 2026 Fixture Developers\nLicense: Expat\n" in cr, cr)
        check("the launcher's paragraph joins QIR's and the launcher parts' copyrights and licences",
              "Files: usr/share/qir/qirl.exe\nCopyright: 2026 Fixture Developers\n 1995 Zlib Authors\n"
              "License: Expat and Zlib\n" in cr, cr)
        check("a module's DLL and its Lua file under the modules' folder, with its upstream copyright",
              "Files: usr/share/qir/lua/5.4/fix.dll\nCopyright: 2001-2003 First Author\n"
              " 2004 Second Author <second@example.org>\nLicense: Expat\n" in cr
              and "Files: usr/share/qir/lua/5.4/fix/util.lua\n" in cr
              and "A Packager" not in cr, cr)
        check("the Lua headers and import library go with the launcher part that carries lua54.dll",
              "Files: usr/share/qir/lua/5.4/include/*\n usr/share/qir/lua/5.4/lib/liblua54.dll.a\n"
              "Copyright: 1995 Zlib Authors\nLicense: Zlib\n" in cr, cr)
        check("each licence has one paragraph with its text, indentation kept",
              cr.count("\nLicense: Expat\n Permission is hereby granted") == 1
              and "\nLicense: Zlib\n This software is provided 'as-is'.\n .\n    1. Indented" in cr, cr)

    # A library linked into a module: its copyright joins the module's DLL, not its Lua files.
    library_notice = notice("library", GOOD_LAUNCHER.replace("Zlib Authors", "Library Author").replace(
        "License: Zlib\n This software is provided 'as-is'.\n .\n    1. Indented, as the original.\n",
        "License: Expat\n" + EXPAT + "\n"))
    result, md, cr = run(script, work, component("fixmod", "module", "MIT", good_module, ["fix.dll", "fix/util.lua"],
                                                 ["fix"], ["libfix"])
                         + component("libfix", "library", "MIT", library_notice, []))
    check("a linked library is written", result.returncode == 0 and md and cr, result.stderr)
    if md and cr:
        check("a linked library's row names the modules that link it",
              "| libfix | 1.2.3 (Debian libfix 1:1.2.3+dfsg-4) | MIT | the shipped modules that link it in "
              "(share/qir/lua/5.4: fix.dll)" in md, md)
        check("the module's DLL carries the library's copyright, its Lua file does not",
              "Files: usr/share/qir/lua/5.4/fix.dll\nCopyright: 2001-2003 First Author\n"
              " 2004 Second Author <second@example.org>\n 1995 Library Author\nLicense: Expat\n"
              "Comment: Built from fixmod (Debian fixmod 1:1.2.3+dfsg-4), linked with libfix" in cr
              and "Files: usr/share/qir/lua/5.4/fix/util.lua\nCopyright: 2001-2003 First Author\n"
              " 2004 Second Author <second@example.org>\nLicense: Expat\n" in cr, cr)

    refused = [
        ("a notice that is not machine-readable", "Copyright 2001 Someone\nAll rights reserved.\n",
         "MIT", "not a machine-readable Debian copyright file"),
        ("a licence other than the list's", GOOD_MODULE, "Zlib", "not the list's Zlib"),
        ("no 'Files: *' paragraph", GOOD_MODULE.replace("Files: *", "Files: src/*"), "MIT",
         "no 'Files: *' paragraph"),
        ("no copyright holder", GOOD_MODULE.replace(
            "Copyright:\n 2001-2003 First Author\n 2004 Second Author <second@example.org>\n",
            "Copyright:\n"), "MIT", "names no copyright holder"),
        ("no licence text", GOOD_MODULE.split("\nLicense: Expat\n Permission")[0] + "\n", "MIT",
         "no text of the licence 'Expat'"),
        ("a licence id the generator does not know", GOOD_MODULE, "BSD-3-Clause", "not the list's"),
        ("a missing notice file", None, "MIT", "No such file"),
    ]
    for what, text, license_id, message in refused:
        path = notice("bad", text) if text is not None else os.path.join(work, "missing")
        result, md, cr = run(script, work, component("bad", "module", license_id, path, ["bad.dll"]))
        check("refused: " + what,
              result.returncode == 1 and message in result.stderr and md is None and cr is None,
              "status %d: %s" % (result.returncode, result.stderr.strip()))

    names = subprocess.run([sys.executable, script, "--debian-names", "MIT"], capture_output=True, text=True)
    check("--debian-names gives Debian's names of an SPDX id",
          names.returncode == 0 and names.stdout == "Expat|MIT|MIT/X\n", names.stdout)
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
