#!/usr/bin/env python3
"""Reads a debug-information file on its own, from the file layout alone.

    read_debuginfo.py FILE OUTDIR

Prints one line "version MAJOR.MINOR.PATCH count N", then per entry
"entry TY ID1 ID2 image LEN addrs NAME=0xADDR,..." (names sorted), and
writes each entry's image to OUTDIR/entryI.elf for other tools to read.
Exits 1 on a file it cannot read to its exact end."""
import struct
import sys

MAGIC = b"\x80QDPXDBG"


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    pos = 0

    def take(n):
        nonlocal pos
        if pos + n > len(data):
            sys.exit("truncated at %d" % pos)
        chunk = data[pos:pos + n]
        pos += n
        return chunk

    if take(8) != MAGIC:
        sys.exit("bad magic")
    major, minor, patch, _ = take(4)
    (count,) = struct.unpack("<Q", take(8))
    print("version %d.%d.%d count %d" % (major, minor, patch, count))
    for i in range(count):
        ty, id1, id2 = struct.unpack("<BHH", take(5))
        (length,) = struct.unpack("<Q", take(8))
        image = take(length)
        with open("%s/entry%d.elf" % (outdir, i), "wb") as f:
            f.write(image)
        (naddrs,) = struct.unpack("<Q", take(8))
        addrs = []
        for _ in range(naddrs):
            (nlen,) = struct.unpack("<Q", take(8))
            name = take(nlen).decode()
            (addr,) = struct.unpack("<I", take(4))
            addrs.append("%s=0x%x" % (name, addr))
        print("entry %d %d %d image %d addrs %s" % (ty, id1, id2, length, ",".join(sorted(addrs))))
    if pos != len(data):
        sys.exit("%d bytes after the last entry" % (len(data) - pos))


if __name__ == "__main__":
    main()
