#!/usr/bin/env python3
"""Writes programs whose loader finds the program headers in memory at a
place other than right after the ELF header, as a packer or a hand-written
program has them; they print "ok".

    make_inner_headers.py ARCH WORKDIR OUTDIR SUFFIX

ARCH is x86_64 or arm. The code, print_ok_ARCH.s beside this script, is
assembled and linked by binutils (at the address it runs from); this
script only writes the headers and puts the bytes in place, as
OUTDIR/<name>_SUFFIX:

  inner_headers_first    one loadable segment from offset 0x1000 (nothing
                         maps the ELF header): the program headers (a
                         PT_PHDR naming them, the PT_LOAD), then the code
  inner_headers_last     the same with the code first, the program
                         headers after it
  inner_headers_no_phdr  as inner_headers_first without the PT_PHDR
  headers_alone          a loadable segment from offset 0 that maps the ELF
                         header and the program headers and nothing more,
                         a second one for the code at offset 0x1000

Each has section headers after its segments naming the code (.text) and a
name table (.shstrtab), neither of them mapped.
"""
import os
import struct
import subprocess
import sys

SEGMENT_AT = 0x1000
NAMES = b"\0.text\0.shstrtab\0"

ARCHES = {
    "x86_64": dict(wide=True, machine=62, base=0x400000, tools="", as_flags=["--64"], ld_flags=["-m", "elf_x86_64"]),
    "arm": dict(wide=False, machine=40, base=0x10000, tools="arm-linux-gnueabihf-", as_flags=[], ld_flags=[],
                flags=0x05000400),  # EABI 5, hard float
}

# The code: print_ok_<arch>.s beside this script.
HERE = os.path.dirname(os.path.abspath(__file__))

PT_LOAD, PT_PHDR = 1, 6
PF_R, PF_X = 4, 1


def run(*args):
    subprocess.run(args, check=True)


def align(value, to):
    return (value + to - 1) // to * to


def assemble(arch, a, work, at):
    """The code linked to run at `at`."""
    src = os.path.join(HERE, "print_ok_%s.s" % arch)
    obj, linked, code = (os.path.join(work, "%s_inner_%x%s" % (arch, at, ext)) for ext in (".o", ".linked", ".bin"))
    run(a["tools"] + "as", *a["as_flags"], "-o", obj, src)
    run(a["tools"] + "ld", *a["ld_flags"], "-s", "-Ttext=0x%x" % at, "-e", "_start", "-o", linked, obj)
    run(a["tools"] + "objcopy", "-O", "binary", "-j", ".text", linked, code)
    with open(code, "rb") as f:
        return f.read()


def sizes(a):
    return (0x40, 0x38, 0x40) if a["wide"] else (0x34, 0x20, 0x28)


def phdr(a, type_, flags, offset, addr, size, alignment):
    if a["wide"]:
        return struct.pack("<IIQQQQQQ", type_, flags, offset, addr, addr, size, size, alignment)
    return struct.pack("<IIIIIIII", type_, offset, addr, addr, size, size, flags, alignment)


def section_header(a, name, type_, flags, addr, offset, size, alignment):
    word = "Q" if a["wide"] else "I"
    return struct.pack("<II" + word * 4 + "II" + word * 2, name, type_, flags, addr, offset, size, 0, 0, alignment, 0)


def program(arch, a, work, shape):
    """The file's bytes."""
    ehsize, phentsize, shentsize = sizes(a)
    base = a["base"]
    with_phdr = shape in ("inner_headers_first", "inner_headers_last")
    count = 2 if with_phdr or shape == "headers_alone" else 1
    table = count * phentsize
    code_len = len(assemble(arch, a, work, base + SEGMENT_AT))
    if shape == "inner_headers_last":
        text_at = SEGMENT_AT
        phoff = align(text_at + code_len, 8)
        segment_end = phoff + table
    elif shape == "headers_alone":
        phoff = ehsize
        text_at = SEGMENT_AT
        segment_end = text_at + code_len
    else:
        phoff = SEGMENT_AT
        text_at = align(SEGMENT_AT + table, 16)
        segment_end = text_at + code_len
    code = assemble(arch, a, work, base + text_at)
    assert len(code) == code_len

    if shape == "headers_alone":
        headers = (phdr(a, PT_LOAD, PF_R, 0, base, phoff + table, 0x1000) +
                   phdr(a, PT_LOAD, PF_R | PF_X, text_at, base + text_at, code_len, 0x1000))
    else:
        headers = b""
        if with_phdr:
            headers += phdr(a, PT_PHDR, PF_R, phoff, base + phoff, table, 8 if a["wide"] else 4)
        headers += phdr(a, PT_LOAD, PF_R | PF_X, SEGMENT_AT, base + SEGMENT_AT, segment_end - SEGMENT_AT, 0x1000)
    assert len(headers) == table

    names_at = segment_end
    shoff = align(names_at + len(NAMES), 8)
    body = bytearray(shoff)
    body[text_at:text_at + code_len] = code
    body[phoff:phoff + table] = headers
    body[names_at:names_at + len(NAMES)] = NAMES
    body += (section_header(a, 0, 0, 0, 0, 0, 0, 0) +
             section_header(a, 1, 1, 6, base + text_at, text_at, code_len, 4) +  # PROGBITS, AX
             section_header(a, 7, 3, 0, 0, names_at, len(NAMES), 1))  # STRTAB
    word = "Q" if a["wide"] else "I"
    ident = b"\x7fELF" + bytes([2 if a["wide"] else 1, 1, 1, 0]) + bytes(8)
    body[0:ehsize] = ident + struct.pack("<HHI" + word * 3 + "IHHHHHH", 2, a["machine"], 1, base + text_at, phoff,
                                         shoff, a.get("flags", 0), ehsize, phentsize, count, shentsize, 3, 2)
    return body


def main():
    arch, work, outdir, suffix = sys.argv[1:5]
    a = ARCHES[arch]
    for shape in ("inner_headers_first", "inner_headers_last", "inner_headers_no_phdr", "headers_alone"):
        path = os.path.join(outdir, "%s_%s" % (shape, suffix))
        with open(path, "wb") as f:
            f.write(program(arch, a, work, shape))
        os.chmod(path, 0o755)


if __name__ == "__main__":
    main()
