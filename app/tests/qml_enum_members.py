#!/usr/bin/env python3
"""Fails when a QML file of the app's module names an enum member its type lacks.

A screen compares a view model's state with a member of the view model's enum
(`vm.state === GuardianHomeViewModel.Loading`). A misspelt member is no error
to the QML engine: it reads `undefined`, the comparison is silently false and
the screen shows nothing. qmllint reports it only where it knows the type of
the other side too (not after a read through a `var`), so this reads the
module's type description itself: every `Type.Member` in a QML file, where
`Type` is one of the module's C++ types, must name a member of one of its
enums (or its base types'). It first checks a snippet with a misspelt
member, so a check that stops seeing them cannot pass.

usage: qml_enum_members.py <module .qmltypes> <app source folder>
"""

import os
import re
import sys

MODULE = "Murvello"

PROBE = """GuardianHomeViewModel { id: vm }
visible: vm.state === GuardianHomeViewModel.Loading
opacity: vm.state === GuardianHomeViewModel.Lodaing ? 1 : 0
"""

# `Type.Member`, both capitalised: an enum member (or attached type) by its type.
QUALIFIED = re.compile(r"(?<![\w.])([A-Z]\w*)\.([A-Z]\w*)\b")
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'')


def components(qmltypes):
    """Each `Component { ... }` of a .qmltypes file as its text."""
    text = open(qmltypes, encoding="utf-8").read()
    out = []
    for start in (m.start() for m in re.finditer(r"\n    Component \{", text)):
        depth, i = 0, text.index("{", start)
        for j in range(i, len(text)):
            depth += {"{": 1, "}": -1}.get(text[j], 0)
            if depth == 0:
                out.append(text[i:j])
                break
    return out


def enum_members(qmltypes):
    """Members of every enum of each of the module's C++ types by QML name, base types' included."""
    by_cpp, exported = {}, {}
    for body in components(qmltypes):
        name = re.search(r'\n        name: "([^"]+)"', body).group(1)
        prototype = re.search(r'\n        prototype: "([^"]+)"', body)
        members = set()
        for values in re.findall(r"Enum \{.*?values: \[(.*?)\]", body, re.S):
            members.update(re.findall(r'"([^"]+)"', values))
        by_cpp[name] = (prototype.group(1) if prototype else None, members)
        exports = re.search(r"exports: \[(.*?)\]", body, re.S)
        for export in re.findall(r'"([^"/]+)/(\w+) [\d.]+"', exports.group(1) if exports else ""):
            if export[0] == MODULE:
                exported[export[1]] = name
    out = {}
    for qml_name, cpp in exported.items():
        members = set()
        while cpp in by_cpp:
            cpp, own = by_cpp[cpp]
            members |= own
        out[qml_name] = members
    return out


def unknown_members(source, members):
    """(line, type, member) for each member the type's enums lack."""
    # Blanked rather than removed, so that line numbers hold.
    blank = lambda m: re.sub(r"[^\n]", " ", m.group(0))
    code = STRING.sub(blank, COMMENT.sub(blank, source))
    found = []
    for match in QUALIFIED.finditer(code):
        type_name, member = match.groups()
        if type_name in members and member not in members[type_name]:
            found.append((code.count("\n", 0, match.start()) + 1, type_name, member))
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    qmltypes, source_dir = sys.argv[1:]
    members = enum_members(qmltypes)
    probe = unknown_members(PROBE, members)
    if probe != [(3, "GuardianHomeViewModel", "Lodaing")]:
        sys.exit(f"the probe gave {probe}, not just the misspelt member 'Lodaing' on line 3")

    found, files = [], 0
    for root, dirs, names in os.walk(source_dir):
        dirs[:] = sorted(d for d in dirs if os.path.join(root, d) != os.path.join(source_dir, "tests"))
        for name in sorted(n for n in names if n.endswith(".qml")):
            path = os.path.join(root, name)
            files += 1
            with open(path, encoding="utf-8") as f:
                for line, type_name, member in unknown_members(f.read(), members):
                    found.append(f"{os.path.relpath(path, source_dir)}:{line}: {type_name} has no member {member}")
    print("\n".join(found))
    if found:
        sys.exit("QML files name enum members their types lack")
    print(f"{files} QML files name only enum members their types have")


if __name__ == "__main__":
    main()
