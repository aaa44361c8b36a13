#!/usr/bin/env python3
"""Seeds for taskvm_dev_msg_fuzz: a 200-byte packed device message as a
sending task packs it (header byte: flags high nibble, selector count n low;
n little-endian 32-bit selectors; a length byte L; L data bytes), then a
272-byte unpacked record (flags, count, 16 selectors, 2 unused bytes, length
byte, 203 data bytes). From empty messages to full ones, and lengths and
counts past what the packed form holds.

    make_dev_msg_seeds.py OUTDIR"""
import os
import struct
import sys

PCK = 200
REPLY = 0x10


def packed(flags, sels, data, length=None):
    length = len(data) if length is None else length
    out = bytes([flags | len(sels)]) + b''.join(struct.pack('<I', s) for s in sels)
    out += bytes([length]) + data
    return (out + bytes(PCK))[:PCK]


def record(flags, count, sels, length, data):
    sels = (sels + [0] * 16)[:16]
    out = struct.pack('<BB16I', flags, count, *sels) + bytes(2)
    return out + bytes([length]) + (data + bytes(203))[:203]


def fill(n, start=0):
    return bytes((start + i) & 0xFF for i in range(n))


sel15 = [0x1000 + 0x10 * i for i in range(15)]
empty_rec = record(0, 0, [], 0, b'')
seeds = {
    'empty': packed(0, [], b'') + empty_rec,
    # Data filling what is left beside no selector, and beside all fifteen.
    'all_data': packed(0, [], fill(PCK - 2)) + empty_rec,
    'all_selectors': packed(REPLY, sel15, fill(PCK - 2 - 60, 9)) + empty_rec,
    # A length byte past the bytes the packed buffer holds.
    'length_past_buffer': packed(0, sel15[:4], fill(40), length=255) + empty_rec,
    # Records with more selectors and data than a packed message holds.
    'record_too_large': packed(0, [1], b'x') + record(0xF0, 16, sel15 + [0xFFFF], 203, fill(203)),
    'record_full': packed(REPLY, sel15[:2], fill(8)) + record(REPLY, 15, sel15, PCK - 2 - 60, fill(138)),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
