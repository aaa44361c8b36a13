#!/usr/bin/env python3
"""Seeds the fuzz corpus of the debug-information reader: an empty list, a
list of two entries around a kernel image, and lists of real sizes: one
entry with 5,000 address records and 300 entries (megabytes).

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
with open(os.path.join(outdir, "many_addresses"), "wb") as f:
    addrs = [(b"sym%d" % i, 0x1000 + 16 * i) for i in range(5000)]
    f.write(header + struct.pack("<Q", 1) + entry(1, 1, 1, addrs))
with open(os.path.join(outdir, "many_entries"), "wb") as f:
    f.write(header + struct.pack("<Q", 300) +
            b"".join(entry(i % 2, i, i + 1, [(b".text", 0x100)]) for i in range(300)))
