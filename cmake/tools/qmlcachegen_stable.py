#!/usr/bin/env python3
"""Runs qmlcachegen and makes what it writes the same on every run.

qmlcachegen declares the registers of each compiled function in hash order, which changes
from run to run; so the same QML gave a different C++ file in every build folder and ccache
never hit across clones. The declarations only name default-constructed locals, so each run of
them is put in the order of the register names.

Usage: qmlcachegen_stable.py <qmlcachegen> <its arguments ...>
"""

import re
import subprocess
import sys

DECLARATION = re.compile(r"^[\w:<>*&, ]*[\w>][ *&]+r(\d+)_(\d+);$")


def stable(lines):
    out, run = [], []
    for line in lines + [None]:
        match = DECLARATION.match(line) if line is not None else None
        if match:
            run.append(((int(match.group(1)), int(match.group(2))), line))
            continue
        out.extend(text for _, text in sorted(run))
        run = []
        if line is not None:
            out.append(line)
    return out


def main(argv):
    status = subprocess.call(argv[1:])
    if status != 0 or "-o" not in argv:
        return status
    output = argv[argv.index("-o") + 1]
    with open(output, encoding="utf-8") as file:
        lines = file.read().split("\n")
    with open(output, "w", encoding="utf-8") as file:
        file.write("\n".join(stable(lines)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
