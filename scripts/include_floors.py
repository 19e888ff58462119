#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# include_floors.py - the floors of a source folder: its files, and the longest chain of project
# includes among them (a file that includes nothing of the folder is on floor 1). A circle is
# reported and fails. Usage: include_floors.py [ROOT] [FOLDER]   (defaults: . tools)
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else "."
folder = sys.argv[2] if len(sys.argv) > 2 else "tools"
include = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
sources = {}
for base, _, names in os.walk(os.path.join(root, folder)):
    for name in names:
        if name.endswith((".h", ".c", ".cpp")):
            path = os.path.relpath(os.path.join(base, name), root)
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                sources[path] = [m.group(1) for m in map(include.match, text) if m]
floors, chains, visiting = {}, {}, set()


def floor(path):
    if path in floors:
        return floors[path]
    if path in visiting:
        sys.exit("include circle through " + path)
    visiting.add(path)
    best, chain = 0, []
    for target in sources[path]:
        if target in sources and floor(target) > best:
            best, chain = floors[target], chains[target]
    visiting.discard(path)
    floors[path], chains[path] = best + 1, [path] + chain
    return floors[path]


for path in sources:
    floor(path)
top = max(sources, key=lambda p: (floors[p], p))
every = sum(1 for base, _, names in os.walk(os.path.join(root, folder)) for _ in names)
print(f"{folder}/: {every} files, {len(sources)} of them C/C++ sources; {floors[top]} floors")
print("longest chain: " + " -> ".join(chains[top]))
