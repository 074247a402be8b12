#!/usr/bin/env python3
"""Checks a launcher's link map: the launcher carries no member of the C++ runtime
(libstdc++, libsupc++) or of the threads library (libwinpthread). A member pulled in
by one throwing library call (std::string_view::substr, say) brings exception support,
std::string and the threads library's start-up with it, which every warm start pays.

usage: check_link_map.py MAP..."""
import re
import sys

FORBIDDEN = ("libstdc++", "libsupc++", "libwinpthread")
# A member line of the map: "<archive path>(<member>)", at the start of a line.
MEMBER = re.compile(r"^(\S*/)?(lib[^/()\s]+\.a)\(([^)]+)\)")


def members(path):
    found = set()
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = MEMBER.match(line)
            if m:
                found.add((m.group(2), m.group(3)))
    return found


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = 0
    for path in argv[1:]:
        carried = members(path)
        if not carried:
            print(f"{path}: no archive members found: not a link map?")
            failures += 1
            continue
        bad = sorted(f"{lib}({member})" for lib, member in carried if lib.startswith(FORBIDDEN))
        for entry in bad:
            print(f"{path}: carries {entry}")
        failures += len(bad)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
