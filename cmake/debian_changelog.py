#!/usr/bin/env python3
"""Writes CHANGELOG.md (Keep a Changelog: "## [VERSION] - YYYY-MM-DD" sections with
"### Added" / "Changed" / ... groups of "- " items) in the format of a Debian changelog,
which a native package installs as changelog.gz. The released sections become entries,
newest first; "Unreleased" is left out. The newest released section must be the
package's version: a version without its section stops with status 1.

usage: debian_changelog.py CHANGELOG.md PACKAGE VERSION "NAME <ADDRESS>" OUTPUT
"""
import datetime
import email.utils
import re
import sys
import textwrap

SECTION = re.compile(r"^## \[([^\]]+)\](?: - (\d{4}-\d{2}-\d{2}))?\s*$")
GROUP = re.compile(r"^### (.+?)\s*$")


class ChangelogError(Exception):
    pass


def sections(text):
    """[(version, date, [(group or None, paragraph)])] in the file's order."""
    result, paragraph = [], []
    group = None

    def flush():
        if paragraph and result:
            result[-1][2].append((group, " ".join(paragraph)))
        paragraph.clear()

    for line in text.splitlines():
        section, heading = SECTION.match(line), GROUP.match(line)
        if section or heading or line.startswith("# "):
            flush()
            if section:
                result.append((section.group(1), section.group(2), []))
                group = None
            elif heading:
                group = heading.group(1)
        elif line.startswith("- "):
            flush()
            paragraph.append(line[2:].strip())
        elif not line.strip():
            flush()
        elif result:
            paragraph.append(line.strip())
    flush()
    return result


def wrap(text, first, rest):
    return textwrap.wrap(text, width=79, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def entry(package, version, date, items, maintainer):
    if not date:
        raise ChangelogError("the section of %s has no date" % version)
    day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
    lines = ["%s (%s) unstable; urgency=medium" % (package, version), ""]
    group_seen = None
    for group, text in items:
        if group is None:
            lines += wrap(text, "  * ", "    ")
            continue
        if group != group_seen:
            lines.append("  * %s:" % group)
            group_seen = group
        lines += wrap(text, "    - ", "      ")
    if len(lines) == 2:
        raise ChangelogError("the section of %s is empty" % version)
    lines += ["", " -- %s  %s" % (maintainer, email.utils.format_datetime(day)), ""]
    return lines


def main():
    if len(sys.argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    source, package, version, maintainer, output = sys.argv[1:]
    try:
        with open(source, encoding="utf-8") as f:
            released = [s for s in sections(f.read()) if s[0].lower() != "unreleased"]
        if not released or released[0][0] != version:
            raise ChangelogError("the newest released section is %s, not the version %s: "
                                 "give the release its section" % (
                                     released[0][0] if released else "missing", version))
        lines = []
        for v, date, items in released:
            lines += entry(package, v, date, items, maintainer)
    except (ChangelogError, OSError, ValueError) as e:
        sys.stderr.write("debian_changelog.py: %s: %s\n" % (source, e))
        return 1
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
