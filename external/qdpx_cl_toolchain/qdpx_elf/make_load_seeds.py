#!/usr/bin/env python3
"""Seeds for qdpx_elf_load_fuzzer beside the binutils corpus: ELF32 images
as a hostile file gives them, each a shape whose cost once grew with its
headers rather than its bytes: names sharing one long run of the name
table, overlapping sections in segments listed in reverse, one-byte
sections and segments claiming 64 KiB alignments (segments with file
bytes, without, and without and far before their sections), one-byte
sections each followed by an empty one claiming 64 KiB, and one-byte
sections claiming 64 KiB at every KiB in a scrambled order.

    make_load_seeds.py OUTDIR"""
import os
import struct
import sys

EHDR = '<16sHHIIIIIHHHHHH'
SHDR = '<IIIIIIIIII'
EHDR_SIZE, SHDR_SIZE = 52, 40
PHDR = '<IIIIIIII'
ET_REL, ET_EXEC, EM_ARM = 1, 2, 40
SHT_PROGBITS, SHT_STRTAB = 1, 3
SHF_ALLOC = 2
PT_LOAD, PT_LOOS = 1, 0x60000000
PF_R = 4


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


def reversed_overlapping_segments(kind, count=2000, length=128 * 1024, step=64):
    # Sections `step` bytes apart in one block, each alone in a segment;
    # the segments listed from the last offset to the first.
    base = 0x100000
    block_at = EHDR_SIZE + 32 * count
    offsets = [block_at + i * step for i in range(count)]
    phdrs = b''.join(struct.pack(PHDR, kind, o, base + o, base + o, length, length, PF_R, 0x1000)
                     for o in reversed(offsets))
    block = bytes((i * 13 + 1) & 0xff for i in range((count - 1) * step + length))
    return image(ET_EXEC, block, b'\0.shstrtab\0.overlay\0',
                 [(11, SHT_PROGBITS, SHF_ALLOC, base + o, o, length, 0, 0, 1, 0) for o in offsets],
                 phdrs, count)


def packed_aligned(shape, count=2000, align=0x10000, kind=PT_LOAD):
    # One-byte sections back to back claiming 64 KiB alignments: alone
    # ('sections'), or each in a segment that claims it too, at an address
    # the offset is not congruent to ('off') or is, listed in reverse
    # ('reversed'), the same without file bytes ('fileless reversed'), or
    # without file bytes at offset 1, far before their sections ('far').
    segments = shape != 'sections'
    bytes_at = EHDR_SIZE + (32 * count if segments else 0)

    def address(i):
        return (i + 1) * align if shape == 'off' else (count - i) * align + bytes_at + i

    phdrs = b''
    if segments:
        order = range(count - 1, -1, -1) if shape.endswith('reversed') else range(count)
        filesz = 0 if shape in ('fileless reversed', 'far') else 1
        phdrs = b''.join(struct.pack(PHDR, kind, 1 if shape == 'far' else bytes_at + i, address(i), address(i),
                                     filesz, 1, PF_R, align)
                         for i in order)
    body = bytes((i * 7 + 3) & 0xff for i in range(count))
    flags = SHF_ALLOC if segments else 0
    return image(ET_EXEC if segments else ET_REL, body, b'\0.shstrtab\0.tiny\0',
                 [(11, SHT_PROGBITS, flags, address(i) if segments else 0, bytes_at + i, 1, 0, 0, align, 0)
                  for i in range(count)],
                 phdrs, count if segments else 0)


def between_empty_sections(count=2000, align=0x10000):
    # One-byte sections back to back, each followed by an empty section at
    # offset 0 claiming 64 KiB.
    at = EHDR_SIZE
    body = bytes((i * 7 + 3) & 0xff for i in range(count))
    sections = []
    for i in range(count):
        sections.append((11, SHT_PROGBITS, 0, 0, at + i, 1, 0, 0, 1, 0))
        sections.append((11, SHT_PROGBITS, 0, 0, 0, 0, 0, 0, align, 0))
    return image(ET_REL, body, b'\0.shstrtab\0.tiny\0', sections)


def scrambled_aligned_sections(bits=11, step=1024):
    # One-byte sections at every `step` bytes, each claiming 64 KiB, listed
    # in the bit-reversed order of their offsets.
    count = 1 << bits
    pad = step - EHDR_SIZE % step
    body = bytearray(pad + count * step)
    for i in range(count):
        body[pad + i * step] = (i * 7 + 3) & 0xff

    def reversed_bits(k):
        return int(format(k, '0%db' % bits)[::-1], 2)
    return image(ET_REL, bytes(body), b'\0.shstrtab\0.s\0',
                 [(11, SHT_PROGBITS, 0, 0, EHDR_SIZE + pad + reversed_bits(k) * step, 1, 0, 0, 0x10000, 0)
                  for k in range(count)])


seeds = {
    'long_shared_names': long_shared_names(),
    'reversed_overlapping_loads': reversed_overlapping_segments(PT_LOAD),
    'reversed_overlapping_os_segments': reversed_overlapping_segments(PT_LOOS + 1),
    'packed_aligned_sections': packed_aligned('sections'),
    'packed_aligned_segments_off_addresses': packed_aligned('off'),
    'packed_aligned_segments_reversed': packed_aligned('reversed'),
    'packed_aligned_os_segments_reversed': packed_aligned('reversed', kind=PT_LOOS + 1),
    'packed_aligned_fileless_segments_reversed': packed_aligned('fileless reversed'),
    'packed_aligned_fileless_segments_far': packed_aligned('far'),
    'one_byte_sections_between_empty_aligned_ones': between_empty_sections(),
    'scrambled_aligned_sections': scrambled_aligned_sections(),
}
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)
