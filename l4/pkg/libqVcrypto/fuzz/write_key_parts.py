#!/usr/bin/env python3
"""Writes the numbers of an `openssl rsa -text -noout` or `openssl dsa -text
-noout` listing (read from stdin) into a folder, one big-endian file per
number, under the names the fuzzers read.

    openssl rsa -in key.pem -text -noout | write_key_parts.py KEYDIR
"""
import re
import sys

NAMES = {
    # RSA
    "modulus": "n", "publicExponent": "e", "privateExponent": "d", "prime1": "p",
    "prime2": "q", "exponent1": "dp", "exponent2": "dq", "coefficient": "qinv",
    # DSA
    "P": "dsa_p", "Q": "dsa_q", "G": "dsa_g", "priv": "dsa_x", "pub": "dsa_y",
}

parts, current = {}, None
for line in sys.stdin.read().splitlines():
    m = re.match(r"^(\w+):\s*(.*)$", line)
    if m:
        current = NAMES.get(m.group(1))
        if current:
            inline = re.match(r"(\d+) \(0x", m.group(2))
            parts[current] = format(int(inline.group(1)), "x") if inline else ""
    elif current and line.startswith(" "):
        parts[current] += line.strip().replace(":", "")
for name, hexdigits in parts.items():
    value = int(hexdigits, 16)
    with open(sys.argv[1] + "/" + name, "wb") as f:
        f.write(value.to_bytes((value.bit_length() + 7) // 8, "big"))
