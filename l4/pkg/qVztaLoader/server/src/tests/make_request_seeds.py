#!/usr/bin/env python3
"""Seeds for zta_client_request_fuzz: a little-endian offset word, then a
pool holding one client record as a driver writes it. Besides small pools,
pools of the 1 MiB the normal world's client registers, with buffers of
hundreds of KiB, records at the pool's end and counts past the limits."""
import os
import struct
import sys

POOL = 0x81000000
REAL_POOL = 0x100000
MAX_TA_PARAMS = 4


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
    # An invoke moving a 256 KiB input and a 512 KiB output through the pool.
    'invoke_large': seed(0x100, record(1, [param(9, POOL + 0x10000, 0x40000),
                                           param(10, POOL + 0x50000, 0x80000),
                                           param(1, 1, 2), param(3)], func=3, session=0x5E55),
                         REAL_POOL),
    # An open whose record ends with the pool's last byte.
    'open_at_pool_end': seed(REAL_POOL - 0x60, record(0, [param(meta, *struct.unpack('<QQ', uuid)),
                                                          param(meta, 0, 0, 4)]), REAL_POOL),
    # A buffer running one byte past the pool.
    'buffer_past_pool': seed(0x40, record(1, [param(9, POOL + 0x1000, REAL_POOL - 0xFFF)],
                                          session=0x5E55), REAL_POOL),
    # One parameter more than a TA takes, and a count far past the record.
    'too_many_params': seed(0x80, record(1, [param(1, i) for i in range(MAX_TA_PARAMS + 1)],
                                         session=0x5E55)),
    'count_past_pool': seed(0x20, struct.pack('<8I', 1, 0, 0x5E55, 0, 0, 0xFFFF0000, 0, 0xFFFFFFFF)),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
