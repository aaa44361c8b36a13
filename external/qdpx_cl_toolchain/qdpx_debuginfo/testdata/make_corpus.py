#!/usr/bin/env python3
"""Seeds the fuzz corpus of the debug-information reader: an empty list and
a list of two entries around a kernel image.

    make_corpus.py OUTDIR IMAGE"""
import os
import struct
import sys

outdir, image_path = sys.argv[1], sys.argv[2]
os.makedirs(outdir, exist_ok=True)
image = open(image_path, "rb").read()
header = b"\x80QDPXDBG" + bytes([1, 2, 0, 0])


def entry(ty, id1, id2, addrs):
    out = struct.pack("<BHHQ", ty, id1, id2, len(image)) + image
    out += struct.pack("<Q", len(addrs))
    for name, addr in addrs:
        out += struct.pack("<Q", len(name)) + name + struct.pack("<I", addr)
    return out


with open(os.path.join(outdir, "empty"), "wb") as f:
    f.write(header + struct.pack("<Q", 0))
with open(os.path.join(outdir, "two"), "wb") as f:
    f.write(header + struct.pack("<Q", 2) + entry(1, 2, 3, [(b".text", 0x100), (b".local", 0x2000)]) +
            entry(0, 7, 8, []))
