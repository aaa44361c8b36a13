#!/usr/bin/env python3
"""Writes an unsigned TA image for the host trees, which link no ARM code:
a 32-bit little-endian ARM ELF executable laid out byte by byte from the ELF
format, with a read-only load segment of filler "code" and an auxiliary
segment (program header type 0x60000014) holding a version-2 TA
configuration record for UUID and the end record. The file has an even
length, so the signed image (313 more bytes) has an odd one.

  make_arm_ta.py OUT UUID(32 hex digits)
"""
import random
import struct
import sys

PT_LOAD, PT_AUX = 1, 0x60000014
SIZE = 40000
AUX_AT = 0x400


def main():
    out, uuid = sys.argv[1], bytes.fromhex(sys.argv[2])
    assert len(uuid) == 16
    # time-low, time-mid and time-high-and-version are little-endian words.
    uuid_le = struct.pack("<IHH", *struct.unpack(">IHH", uuid[:8])) + uuid[8:]
    record = struct.pack("<7I", 0xE0, 76, 2, 0, 0, 0, 0) + uuid_le
    record += struct.pack("<3I", 0, 0, 0) + b"verify_test".ljust(16, b"\0") + struct.pack("<I", 0)
    aux = record + struct.pack("<2I", 0, 0)

    img = bytearray(random.Random(uuid).randbytes(SIZE))
    phdrs = [(PT_LOAD, 0, 0x10000, SIZE, SIZE, 5, 0x1000), (PT_AUX, AUX_AT, 0x10000 + AUX_AT, len(aux), len(aux), 4, 4)]
    img[0:52] = struct.pack("<4sBBBBB7sHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 0, b"\0" * 7,
                            2, 40, 1, 0x10800, 52, 0, 0x5000400, 52, 32, len(phdrs), 40, 0, 0)
    for i, ph in enumerate(phdrs):
        img[52 + 32 * i:84 + 32 * i] = struct.pack("<8I", ph[0], ph[1], ph[2], ph[2], ph[3], ph[4], ph[5], ph[6])
    img[AUX_AT:AUX_AT + len(aux)] = aux
    with open(out, "wb") as f:
        f.write(img)


if __name__ == "__main__":
    main()
