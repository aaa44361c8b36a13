#!/usr/bin/env python3
"""Seeds for zta_client_request_fuzz: a little-endian offset word, then a
pool holding one client record as a driver writes it."""
import os
import struct
import sys

POOL = 0x81000000


def param(attr, a=0, b=0, c=0):
    return struct.pack('<QQQQ', attr, a, b, c)


def record(cmd, params, func=0, session=0):
    head = struct.pack('<8I', cmd, func, session, 0, 0, 0xFFFF0000, 0, len(params))
    return head + b''.join(params)


def seed(offset, rec, pool_size=0x400):
    pool = bytearray(pool_size)
    pool[offset:offset + len(rec)] = rec
    return struct.pack('<I', offset) + bytes(pool)


uuid = bytes(range(16))
meta = 0x101
seeds = {
    'open': seed(0x40, record(0, [param(meta, *struct.unpack('<QQ', uuid)),
                                  param(meta, 0, 0, 4),
                                  param(3, 1, 2),
                                  param(11, POOL + 0x200, 0x20)])),
    'invoke': seed(0x80, record(1, [param(9, POOL + 0x300, 0x10), param(10, POOL + 0x310, 8),
                                    param(2), param(1, 5, 6)], func=7, session=0x5E55)),
    'close': seed(0x10, record(2, [], session=0x5E55)),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
