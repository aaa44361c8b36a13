#!/usr/bin/env python3
"""Seeds for android_property_store_fuzzer: a property name, a zero byte
and its value, as a caller of the set call gives them: system names and
values of the usual sizes, the longest name and the longest values a
property may have (91 bytes; 64 KiB for a read-only one), one byte past
each, and names the store refuses.

    make_property_seeds.py OUTDIR"""
import os
import sys

NAME_MAX = 255
VALUE_MAX = 91
READ_ONLY_MAX = 64 * 1024


def prop(name, value):
    return name + b'\0' + value


long_name = b'vendor.' + b'.'.join([b'segment_%02d' % i for i in range(30)])
long_name = long_name[:NAME_MAX].rstrip(b'.')
fingerprint = b'brand/product/device:14/AP1A.240405.002/11480754:user/release-keys'
seeds = {
    'sys_boot': prop(b'sys.boot_completed', b'1'),
    'fingerprint': prop(b'ro.build.fingerprint', fingerprint),
    'vendor_setting': prop(b'persist.vendor.oxu.enable', b'true'),
    'longest_name': prop(long_name + b'x' * (NAME_MAX - len(long_name)), b'v'),
    'name_past_limit': prop(b'n' * (NAME_MAX + 1), b'v'),
    'longest_value': prop(b'vendor.value.max', b'v' * VALUE_MAX),
    'value_past_limit': prop(b'vendor.value.long', b'v' * (VALUE_MAX + 1)),
    'read_only_longest': prop(b'ro.vendor.blob', bytes(0x41 + i % 26 for i in range(READ_ONLY_MAX))),
    'read_only_past_limit': prop(b'ro.vendor.blob2', b'b' * (READ_ONLY_MAX + 1)),
    'dot_segments': prop(b'vendor..x', b'1'),
    'hidden_name': prop(b'.serial', b'1'),
    'path_name': prop(b'../escape', b'1'),
    'value_with_nul': prop(b'vendor.nul', b'a\0b'),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
