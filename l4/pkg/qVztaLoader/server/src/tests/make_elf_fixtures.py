#!/usr/bin/env python3
"""Writes 32-bit ARM ELF images for the loader's tests into OUTDIR, laid out
byte by byte from the ELF format (no project code):

  l4re          an executable: PHDR, INTERP "rom/libld-l4.so", a read-only
                and a writable (partly zero-filled) load segment
  libld-l4.so   a position-independent interpreter with two load segments
  ta_v2         a TA image whose auxiliary segment holds a version-2 record
  ta_v1         the same with a 72-byte record of version 1
  ta_two        two records: the second names the UUID asked for
  ta_none       an auxiliary segment without a configuration record
  test_zta      ta_v2 again, under the name the loader's test table gives it
"""
import os
import struct
import sys

PT_LOAD, PT_INTERP, PT_PHDR, PT_AUX = 1, 3, 6, 0x60000014
UUID_0F80 = bytes.fromhex("0102030405060708090a0b0c0d0e0f80")
UUID_OTHER = bytes.fromhex("0102030405060708090a0b0c0d0e0f99")


def uuid_le(u):
    # time-low, time-mid and time-high-and-version are little-endian words.
    return struct.pack("<IHH", *struct.unpack(">IHH", u[:8])) + u[8:]


def elf(etype, entry, phdrs, size, chunks):
    """phdrs: (type, offset, paddr, filesz, memsz, flags); chunks: {offset: bytes}."""
    img = bytearray(size)
    phoff = 52
    img[0:52] = struct.pack("<4sBBBBB7sHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 0, b"\0" * 7,
                            etype, 40, 1, entry, phoff, 0, 0x5000400, 52, 32, len(phdrs), 40, 0, 0)
    for i, (t, off, pa, fs, ms, fl) in enumerate(phdrs):
        img[phoff + 32 * i: phoff + 32 * (i + 1)] = struct.pack("<8I", t, off, pa, pa, fs, ms, fl, 4 if t != PT_LOAD else 0x1000)
    for off, data in chunks.items():
        img[off:off + len(data)] = data
    return bytes(img)


def cfg_record(version, uuid, flags=0):
    size = 76 if version == 2 else 72
    rec = struct.pack("<7I", 0xE0, size, version, 0, 0, 0, 0) + uuid_le(uuid)
    rec += struct.pack("<3I", flags, 0, 0) + b"fixture".ljust(16, b"\0")
    if version == 2:
        rec += struct.pack("<I", 0)
    return rec


def ta_image(records):
    aux = b"".join(records) + struct.pack("<2I", 0, 0)
    return elf(2, 0x10100, [(PT_LOAD, 0, 0x10000, 0x400, 0x400, 5), (PT_AUX, 0x200, 0x10200, len(aux), len(aux), 4)],
               0x400, {0x200: aux})


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    interp = b"rom/libld-l4.so\0"
    files = {
        "l4re": elf(2, 0x10400, [(PT_PHDR, 52, 0x10034, 4 * 32, 4 * 32, 4), (PT_INTERP, 0x200, 0x10200, len(interp), len(interp), 4),
                                (PT_LOAD, 0, 0x10000, 0x800, 0x800, 5), (PT_LOAD, 0x1000, 0x21000, 0x100, 0x300, 6)],
                    0x1100, {0x200: interp, 0x1000: b"\xaa" * 0x100}),
        "libld-l4.so": elf(3, 0x100, [(PT_LOAD, 0, 0, 0x800, 0x800, 5), (PT_LOAD, 0x1000, 0x11000, 0x80, 0x200, 6)],
                           0x1080, {0x1000: b"\x55" * 0x80}),
        "ta_v2": ta_image([cfg_record(2, UUID_0F80)]),
        "ta_v1": ta_image([cfg_record(1, UUID_0F80)]),
        "ta_two": ta_image([cfg_record(2, UUID_OTHER), cfg_record(1, UUID_0F80)]),
        "ta_none": ta_image([struct.pack("<3I", 0x42, 12, 7)]),
    }
    files["test_zta"] = files["ta_v2"]
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
