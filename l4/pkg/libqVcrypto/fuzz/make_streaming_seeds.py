#!/usr/bin/env python3
"""Seeds for libqVcrypto_streaming_fuzzer: a mode byte (0 CCM, 1 XTS, 2 CTR,
3 CMAC), the mode's keys, nonce or counter and split byte, then the data,
at the sizes the modes see in use: a CCM record of 64 KiB with its
associated data, XTS sectors of 512 bytes and 4 KiB and a 64 KiB run of
them, a 1 MiB CTR stream that starts inside a block, a 256 KiB CMAC
message, and the short and odd lengths at each mode's edges.

    make_streaming_seeds.py OUTDIR"""
import hashlib
import os
import struct
import sys


def data(n, seed):
    # Deterministic bytes with no short repeating pattern.
    blocks = (hashlib.sha256(struct.pack('<II', seed, i)).digest() for i in range((n + 31) // 32))
    return b''.join(blocks)[:n]


def ccm(tag_index, l_index, aad_len, split, n):
    L = 2 + l_index % 7
    return (bytes([0, tag_index, l_index]) + data(16, 1) + data(15 - L, 2) + bytes([aad_len]) +
            data(aad_len, 3) + bytes([split]) + data(n, 4))


def xts(split, n):
    return bytes([1]) + data(16, 5) + data(16, 6) + struct.pack('<QQ', 7, 0) + bytes([split]) + data(n, 8)


def ctr(offset, split, n):
    return bytes([2]) + data(32, 9) + data(12, 10) + bytes(4) + struct.pack('>I', offset) + \
        bytes([split]) + data(n, 11)


def cmac(split, n):
    return bytes([3]) + data(16, 12) + bytes([split]) + data(n, 13)


seeds = {
    # 16-byte tag (index 6), 4-byte length field (L = 4, index 2).
    'ccm_64k': ccm(6, 2, 255, 17, 64 * 1024),
    'ccm_short_length_field': ccm(0, 0, 0, 3, 300),
    # One byte more than a 2-byte length field counts.
    'ccm_past_length_field': ccm(0, 0, 0, 3, 65536),
    'ccm_empty': ccm(2, 6, 20, 0, 0),
    'xts_sector_512': xts(3, 512),
    'xts_sector_4k': xts(100, 4096),
    'xts_64k_stolen_tail': xts(200, 64 * 1024 + 13),
    'xts_one_block': xts(0, 16),
    'ctr_1m_inside_block': ctr(7, 250, 1024 * 1024),
    'ctr_odd': ctr(0xFFFFFFFF, 5, 33),
    'cmac_256k': cmac(99, 256 * 1024),
    'cmac_one_block': cmac(1, 16),
    'cmac_empty': cmac(0, 0),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, blob in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(blob)
