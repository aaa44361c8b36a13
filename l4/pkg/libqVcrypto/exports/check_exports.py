#!/usr/bin/env python3
"""Fails when the library exports a name its public headers do not declare.

usage: check_exports.py NM LIBRARY INCLUDE_DIR

Reads the library's dynamic symbol table with the toolchain's nm and the
identifiers of every header in INCLUDE_DIR; prints each exported name that
no header declares (a C++ internal, a test seam, a platform stand-in) and
exits 1 when there is any.
"""
import pathlib
import re
import subprocess
import sys


def exported(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3:
            names.add(parts[2].split("@")[0])
    return names


def declared(include_dir):
    words = set()
    for header in pathlib.Path(include_dir).glob("*.h"):
        words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", header.read_text()))
    return words


def main():
    nm, library, include_dir = sys.argv[1:4]
    names = exported(nm, library)
    if not names:
        print("no exported names read from", library)
        return 1
    stray = sorted(n for n in names if n not in declared(include_dir))
    for name in stray:
        print("exported but not part of the interface:", name)
    print(f"{len(names)} exported names, {len(stray)} outside the interface")
    return 1 if stray else 0


if __name__ == "__main__":
    sys.exit(main())
