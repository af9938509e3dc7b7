#!/usr/bin/env python3
"""Finds names that two sources of one target both define at namespace scope.

The build compiles a target's sources a few at a time as one translation unit, so a helper
in one file's anonymous namespace, a static function or a class defined in a .cpp meets the
same name of every other file that lands in its batch. Which files share a batch shifts as
files are added, so every pair of a target's sources must be free of clashes, not only the
pairs that share a batch today.

Usage: unity_names.py <checkout> <folder of the build's <target>.txt source lists>
"""

import os
import re
import subprocess
import sys
from collections import defaultdict

# Kinds that define a name in the enclosing namespace.
DEFINING = {"class", "struct", "union", "enum", "function", "variable", "typedef", "name", "macro"}
# GoogleTest's macros define uniquely named classes; ctags sees them as functions.
TEST_MACROS = re.compile(r"^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|TYPED_TEST_SUITE|"
                         r"INSTANTIATE_TEST_SUITE_P|INSTANTIATE_TYPED_TEST_SUITE_P|"
                         r"REGISTER_TYPED_TEST_SUITE_P|MATCHER|MATCHER_P[0-9]*|ACTION|ACTION_P[0-9]*|"
                         r"BENCHMARK|Q_DECLARE_METATYPE|Q_OBJECT)$")


def tags(root, members):
    """For each source, (key, definition, line) of every name it defines at namespace scope
    that another file of its translation unit must not define differently."""
    out = subprocess.run(
        ["ctags", "--language-force=C++", "--fields=+sKSn", "--extras=-q", "--c++-kinds=cdfgstuvN",
         "-L", "-", "-o", "-"],
        cwd=root, input="\n".join(members), check=True, capture_output=True, text=True).stdout
    undefined = {}
    found = defaultdict(list)
    for member in members:
        text = open(os.path.join(root, member), encoding="utf-8", errors="replace").read()
        undefined[member] = set(re.findall(r"^[ \t]*#[ \t]*undef[ \t]+(\w+)", text, re.M))
    for row in out.splitlines():
        if row.startswith("!"):
            continue
        parts = row.split("\t")
        name, member = parts[0], parts[1]
        pattern = re.sub(r"\s+", " ", parts[2][2:].split("$/;")[0]).strip()
        fields = dict(f.split(":", 1) for f in parts[3:] if ":" in f)
        kind = next((p for p in parts[3:] if ":" not in p), "")
        if kind not in DEFINING or name.startswith("__anon") or TEST_MACROS.match(name):
            continue
        line = fields.get("line", "?")
        if kind == "macro":
            # A macro that its file undefines again stays in its file; the same definition twice
            # is allowed.
            if name not in undefined[member]:
                found[member].append((f"#define {name}", pattern, line))
            continue
        scope_kind, scope = None, ""
        for key in ("namespace", "class", "struct", "union", "enum", "function"):
            if key in fields:
                scope_kind, scope = key, fields[key]
        if scope_kind not in (None, "namespace"):
            continue
        local = "file" in fields or "__anon" in scope
        # Every anonymous namespace of a translation unit is the same one.
        scope = "::".join(p for p in scope.split("::") if not p.startswith("__anon"))
        key = f"{scope}::{name}" if scope else name
        if kind in ("function", "variable"):
            # Definitions of what a header declares clash at link time already. Overloads in two
            # files count as a clash: a call that one file meant for its own becomes ambiguous.
            if not local:
                continue
        # The same alias or using-declaration twice is allowed; two different ones are not.
        found[member].append((key, pattern if kind in ("typedef", "name") else None, line))
    return found


def main():
    root, manifests = sys.argv[1], sys.argv[2]
    targets = {}
    for entry in sorted(os.listdir(manifests)):
        if entry.endswith(".txt"):
            members = open(os.path.join(manifests, entry)).read().strip().split(";")
            members = [m for m in members if m and os.path.exists(os.path.join(root, m))]
            if len(members) > 1:
                targets[entry[:-4]] = members
    defined = tags(root, sorted({m for members in targets.values() for m in members}))
    clashes = []
    for target, members in targets.items():
        where = defaultdict(list)
        for member in members:
            text = open(os.path.join(root, member), encoding="utf-8", errors="replace").read()
            if re.search(r"^[ \t]*#[ \t]*include[ \t]*<X11/", text, re.M):
                # Xlib defines Status, None, Bool and more as macros for the rest of the batch.
                clashes.append(f"unity names: {target}: {member} includes Xlib, whose macros reach "
                               "the rest of its batch")
            for key, definition, line in defined[member]:
                where[key].append((member, definition, line))
        for key, found in sorted(where.items()):
            files = {member for member, _, _ in found}
            definitions = {definition for _, definition, _ in found}
            if len(files) > 1 and (None in definitions or len(definitions) > 1):
                places = [f"{member}:{line}" for member, _, line in found]
                clashes.append(f"unity names: {target}: {key} is defined in " + ", ".join(places))
    for clash in clashes:
        print(clash)
    if clashes:
        print(f"unity names: {len(clashes)} clash(es); rename the file-local names, or set "
              "SKIP_UNITY_BUILD_INCLUSION on a source that cannot share a translation unit")
        return 1
    print("unity names: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
