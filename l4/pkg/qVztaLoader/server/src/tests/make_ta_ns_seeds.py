#!/usr/bin/env python3
"""Seeds for zta_ta_ns_query_fuzz: the 252-byte register area of a name
query as a TA's name-space client fills it: the operation word (0, query),
then the name's 32-bit length and its bytes, padded to a word. From a TA's
own image name (its UUID as 32 hex digits) to a string filling the area,
and lengths past the name field and past the area.

    make_ta_ns_seeds.py OUTDIR"""
import os
import struct
import sys

AREA = 252
NAME_FIELD = 40


def query(name, length=None):
    length = len(name) if length is None else length
    out = struct.pack('<II', 0, length) + name
    out += bytes(-len(out) % 4)
    return out[:AREA]


uuid = b'0102030405060708090a0b0c0d0e0f80'
seeds = {
    'uuid': query(uuid),
    'uuid_with_nul': query(uuid + b'\0'),
    'name_field': query(b'n' * NAME_FIELD),
    'name_field_with_nul': query(b'n' * NAME_FIELD + b'\0'),
    'past_name_field': query(b'n' * (NAME_FIELD + 1)),
    'whole_area': query(b'a' * (AREA - 8)),
    'length_past_area': query(b'b' * 16, length=AREA),
    'length_huge': query(b'c' * 16, length=0xFFFFFFFF),
    'empty': query(b''),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
