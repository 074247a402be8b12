#!/usr/bin/env python3
"""Writes the notices of what QIR ships from the component list (components.txt, as
natives/component.cmake writes it) and the project's LICENSE:

  THIRD-PARTY.md  every component with its version, licence and copyright notice, the
                  notice as Debian distributes it; what `qirpack --licenses` prints
  copyright       the Debian package's machine-readable copyright file

A notice that is not a machine-readable Debian copyright file, that has no "Files: *"
paragraph with a copyright, or whose licence is not the one the list gives, stops
with a message and status 1.

usage: notices.py --manifest components.txt --license LICENSE --version V --contact C
                  --root usr --launcher share/qir/qirl.exe --modules share/qir/lua/5.4
                  --markdown THIRD-PARTY.md --copyright copyright
       notices.py --debian-names SPDX-ID
"""
import argparse
import re
import sys
import textwrap

# The names Debian's copyright files give each SPDX id of the list, the first being the
# one the package's own copyright file uses.
DEBIAN_NAMES = {
    "MIT": ["Expat", "MIT", "MIT/X"],
    "Zlib": ["Zlib"],
    "ZPL-2.1": ["ZPL-2.1"],
}

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


class NoticeError(Exception):
    pass


def read_manifest(path):
    """The components, in order: dicts of the single fields and lists of module/lua/file."""
    components = []
    with open(path, encoding="utf-8") as f:
        blocks = f.read().split("\n\n")
    for block in blocks:
        fields = {"module": [], "lua": [], "file": [], "links": []}
        for line in block.splitlines():
            key, _, value = line.partition(": ")
            if key in ("module", "lua", "file", "links"):
                fields[key].append(value)
            elif key:
                fields[key] = value
        if "component" in fields:
            package, _, origin = fields["package"].partition(" ")
            fields["package"], fields["from"] = package, origin.strip("()")
            components.append(fields)
    return components


def paragraphs(text):
    """The paragraphs of a Debian control-style file: {field: (first line, [continuation lines])}."""
    result, fields, key = [], {}, None
    for line in text.splitlines():
        if not line.strip():
            if fields:
                result.append(fields)
            fields, key = {}, None
        elif line[0] in " \t":
            if key is None:
                raise NoticeError("a continuation line before any field: %r" % line)
            fields[key][1].append(line.rstrip())
        else:
            key, sep, value = line.partition(":")
            if not sep:
                raise NoticeError("not a field: %r" % line)
            fields[key] = (value.strip(), [])
    if fields:
        result.append(fields)
    return result


def license_text(lines):
    """A License field's text lines as prose: their common indentation removed, " ."
    lines blank."""
    lines = [line.rstrip() for line in lines]
    indent = min((len(line) - len(line.lstrip()) for line in lines if line.strip() != "."),
                 default=0)
    return ["" if line.strip() == "." else line[indent:] for line in lines]


def upstream_notice(component):
    """(copyright lines, Debian licence name, licence text lines) of a component's notice:
    its "Files: *" paragraph, and the licence text given there or in a paragraph of its own."""
    path = component["notice"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    try:
        paras = paragraphs(text)
    except NoticeError as e:
        raise NoticeError("%s is not a machine-readable Debian copyright file: %s" % (path, e))
    if not paras or "Format" not in paras[0]:
        raise NoticeError("%s is not a machine-readable Debian copyright file (no Format field)" % path)
    main = [p for p in paras if "Files" in p and "*" in p["Files"][0].split()]
    if not main or "Copyright" not in main[0] or "License" not in main[0]:
        raise NoticeError("%s has no 'Files: *' paragraph with a Copyright and a License" % path)
    copyright_field = main[0]["Copyright"]
    copyrights = [line.strip() for line in [copyright_field[0]] + copyright_field[1] if line.strip()]
    if not copyrights:
        raise NoticeError("%s: the 'Files: *' paragraph names no copyright holder" % path)
    name, text = main[0]["License"]
    spdx = component["license"]
    if name not in DEBIAN_NAMES.get(spdx, []):
        raise NoticeError("%s: the upstream licence is '%s', not the list's %s (%s)"
                          % (path, name, spdx, " or ".join(DEBIAN_NAMES.get(spdx, ["?"]))))
    if not text:
        text = next((p["License"][1] for p in paras
                     if "Files" not in p and "License" in p and p["License"][0] == name), [])
    if not text:
        raise NoticeError("%s: no text of the licence '%s'" % (path, name))
    return copyrights, name, license_text(text)


def upstream_version(debian_version):
    """5.4.4 of 5.4.4-3+deb12u1, 2.1.0 of 2.1.0+dfsg-2.2: no epoch, revision or repack suffix."""
    version = debian_version.split(":", 1)[-1]
    if "-" in version:
        version = version.rsplit("-", 1)[0]
    return re.sub(r"[+~](dfsg|ds|repack)[^+~]*$", "", version)


def carried_in(component, modules, components):
    part, files = component["part"], component["file"]
    if part == "launcher":
        return "every packed executable: " + ", ".join(files)
    if part == "runtime":
        return "every Windows program and DLL of QIR (launcher, host, shipped modules), linked in"
    if part == "library":
        into = [f for c in components if component["component"] in c["links"]
                for f in c["file"] if f.endswith(".dll")]
        return "the shipped modules that link it in (%s: %s), and a packed executable that packs them" % (
            modules, ", ".join(into))
    return "the shipped modules (%s: %s), and a packed executable that packs them" % (
        modules, ", ".join(files))


def own_license(path):
    """(copyright line, licence text lines without the title and the copyright line) of LICENSE."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    copyright_at = next((i for i, line in enumerate(lines) if line.startswith("Copyright ")), None)
    if copyright_at is None:
        raise NoticeError("%s holds no copyright line" % path)
    body = lines[copyright_at + 1:]
    while body and not body[0].strip():
        body.pop(0)
    return lines[copyright_at], lines, body


def markdown(args, components, license_lines):
    out = ["# Third-party notices", "",
           "QIR is the QIR developers' own code under the MIT licence (below). A packed",
           "executable (the launcher `qirl.exe` and the application's archive) and the `qir`",
           "package also carry the components listed here, each under its own licence. Their",
           "licences ask that these notices travel with the binaries: ship this file beside a",
           "packed program (`qirpack --licenses >THIRD-PARTY.md`).", "",
           "| Component | Version | Licence | Carried in |", "|---|---|---|---|",
           "| QIR | %s | MIT | every packed executable (the launcher and its host), qirpack |"
           % args.version]
    for c in components:
        out.append("| %s | %s (Debian %s %s) | %s | %s |" % (
            c["component"], upstream_version(c["version"]), c["package"], c["version"],
            c["license"], carried_in(c, args.modules, components)))
    out += ["", "## QIR %s (MIT)" % args.version, ""]
    out += ["    " + line if line else "" for line in license_lines]
    for c in components:
        with open(c["notice"], encoding="utf-8") as f:
            notice = f.read().splitlines()
        source = "source package" if c["from"] == "source" else "package"
        out += ["", "## %s %s (%s)" % (c["component"], upstream_version(c["version"]), c["license"]),
                "", "The copyright file of Debian's %s %s %s:" % (source, c["package"], c["version"]), ""]
        out += ["    " + line.rstrip() if line.strip() else "" for line in notice]
    return "\n".join(out) + "\n"


def field(name, lines):
    """A field of a control-style file with one value per line after the first."""
    return [name + ": " + lines[0]] + [" " + line for line in lines[1:]]


def wrapped_field(name, text):
    """A field whose value is prose, wrapped to 80 columns."""
    return textwrap.wrap(name + ": " + text, width=80, subsequent_indent=" ",
                         break_long_words=False, break_on_hyphens=False)


def license_paragraph(name, text):
    return ["License: " + name] + [" " + line if line else " ." for line in text] + [""]


def copyright_file(args, components, own_copyright, own_body):
    holder = re.sub(r"^Copyright\s+(\([cC]\)\s*)?", "", own_copyright)
    # (copyright lines, the package's name for the licence, its text) by component;
    # QIR itself under None.
    notices = {None: ([holder], "Expat", own_body)}
    for c in components:
        copyrights, _, text = upstream_notice(c)
        notices[c["component"]] = (copyrights, DEBIAN_NAMES[c["license"]][0], text)
    runtime = [c for c in components if c["part"] == "runtime"]
    launcher_parts = [c for c in components if c["part"] == "launcher"]
    texts = {}

    def paragraph(files, names, comment):
        copyrights, licences = [], []
        for name in names:
            lines, licence, text = notices[name]
            copyrights += [line for line in lines if line not in copyrights]
            texts.setdefault(licence, text)
            if licence not in licences:
                licences.append(licence)
        return (field("Files", files) + field("Copyright", copyrights)
                + ["License: " + " and ".join(licences)]
                + (wrapped_field("Comment", comment) if comment else []) + [""])

    def named(parts):
        return ", ".join("%s (Debian %s %s)" % (c["component"], c["package"], c["version"])
                         for c in parts)

    out = ["Format: " + FORMAT, "Upstream-Name: QIR", "Upstream-Contact: " + args.contact]
    out += wrapped_field("Comment", "The Files fields name the files this package installs. "
                         "Its Windows files are built from QIR's source and from Debian's "
                         "packages of the components they carry, named in each paragraph; "
                         "THIRD-PARTY.md beside this file holds those packages' copyright "
                         "files as Debian distributes them.") + [""]
    out += paragraph(["*"], [None], "")
    out += paragraph([args.root + "/" + args.launcher], [None] + [c["component"] for c in launcher_parts + runtime],
                     "The launcher carries, in its payload, %s%s." % (
                         named(launcher_parts),
                         "; its programs and DLLs link " + named(runtime) if runtime else ""))
    # The host's Lua headers and lua54.dll's import library, installed beside the modules.
    for c in launcher_parts:
        if "lua54.dll" in c["file"]:
            modules = args.root + "/" + args.modules
            out += paragraph([modules + "/include/*", modules + "/lib/liblua54.dll.a"], [c["component"]],
                             "The Lua headers and the import library of lua54.dll, for building native "
                             "modules, from " + named([c]) + ".")
    for c in components:
        if c["part"] != "module":
            continue
        modules = args.root + "/" + args.modules
        dlls = [modules + "/" + f for f in c["file"] if f.endswith(".dll")]
        others = [modules + "/" + f for f in c["file"] if not f.endswith(".dll")]
        origin = "Built from " + named([c])
        if dlls:
            libraries = [d for d in components if d["component"] in c["links"]]
            linked = ", linked with " + named(libraries + runtime) if libraries + runtime else ""
            out += paragraph(dlls, [c["component"]] + [d["component"] for d in libraries + runtime],
                             origin + linked + ".")
        if others:
            out += paragraph(others, [c["component"]], origin + ".")
    for name, text in texts.items():
        out += license_paragraph(name, text)
    return "\n".join(out).rstrip("\n") + "\n"


def main():
    # notices.py --debian-names SPDX-ID: the names Debian's copyright files give it, as
    # "Expat|MIT|MIT/X"; status 1 for an id this list does not know.
    if len(sys.argv) == 3 and sys.argv[1] == "--debian-names":
        names = DEBIAN_NAMES.get(sys.argv[2])
        if names:
            print("|".join(names))
        return 0 if names else 1
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("manifest", "license", "version", "contact", "root", "launcher", "modules",
                 "markdown", "copyright"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    try:
        components = read_manifest(args.manifest)
        if not components:
            raise NoticeError("%s lists no component" % args.manifest)
        own_copyright, license_lines, own_body = own_license(args.license)
        copyright_text = copyright_file(args, components, own_copyright, own_body)
        markdown_text = markdown(args, components, license_lines)
    except (NoticeError, OSError, KeyError) as e:
        sys.stderr.write("notices.py: %s\n" % e)
        return 1
    for path, text in ((args.markdown, markdown_text), (args.copyright, copyright_text)):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
