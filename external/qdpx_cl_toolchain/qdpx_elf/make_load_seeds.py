#!/usr/bin/env python3
"""Seeds for qdpx_elf_load_fuzzer beside the binutils corpus: ELF32 images
as a hostile file gives them, each a shape whose cost once grew with its
headers rather than its bytes.

    make_load_seeds.py OUTDIR"""
import os
import struct
import sys

EHDR = '<16sHHIIIIIHHHHHH'
SHDR = '<IIIIIIIIII'
EHDR_SIZE, SHDR_SIZE = 52, 40
ET_REL, EM_ARM = 1, 40
SHT_PROGBITS, SHT_STRTAB = 1, 3


def image(kind, body, names, sections, phdrs=b'', phnum=0):
    """Header, program headers, body, name table, then the section headers:
    the null one, the name table's (named at 1) and `sections` (each a
    tuple of the header's fields after sh_name's place is given)."""
    ident = b'\x7fELF\x01\x01\x01' + bytes(9)
    phoff = EHDR_SIZE if phnum else 0
    body_at = EHDR_SIZE + len(phdrs)
    names_at = body_at + len(body)
    shoff = (names_at + len(names) + 3) & ~3
    shnum = 2 + len(sections)
    out = bytearray(struct.pack(EHDR, ident, kind, EM_ARM, 1, 0, phoff, shoff, 0, EHDR_SIZE,
                                32 if phnum else 0, phnum, SHDR_SIZE, shnum, 1))
    out += phdrs + body + names
    out += bytes(shoff - len(out))
    out += bytes(SHDR_SIZE)
    out += struct.pack(SHDR, 1, SHT_STRTAB, 0, 0, names_at, len(names), 0, 0, 1, 0)
    for s in sections:
        out += struct.pack(SHDR, *s)
    return bytes(out)


def long_shared_names(count=2000, run=1 << 20):
    # Every name starts one byte further into one run without a NUL.
    names = b'\0.shstrtab\0' + b'n' * run + b'\0'
    at = EHDR_SIZE
    return image(ET_REL, b'name', names,
                 [(11 + i, SHT_PROGBITS, 0, 0, at, 4, 0, 0, 1, 0) for i in range(count)])


seeds = {
    'long_shared_names': long_shared_names(),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
