#!/usr/bin/env python3
"""Writes programs of one loadable segment that map zeros they read in
bytes of no section, where a writer that moves the program headers or
grows the name table would put its bytes; as a packer or a hand-written
program has them.

    make_late_headers.py ARCH WORKDIR OUTDIR SUFFIX

ARCH is x86_64 or arm. The code is assembled and linked by binutils (at
the address it runs from); this script only writes the headers and puts
the bytes in place, as OUTDIR/<name>_SUFFIX:

  late_headers            the program header at the end, no section headers
  late_headers_sections   the same and a section-header table after the
                          segment, naming the code (.text) and a name
                          table (.shstrtab) that both lie inside it
  early_headers_sections  the program header right after the ELF header
                          (where a save puts it), section headers as above

The segment maps the whole file but the section-header table:

  [0, ehsize)             the ELF header
  [.., +phentsize)        early only: the program header
  [.., +phentsize)        zeros the program reads (where a save puts the
                          first program header of the late ones, the
                          second of the early ones)
  [.., TEXT_END)          .text: the code, zero-padded
  [TEXT_END, +17)         .shstrtab
  [.., phoff or filler)   zeros the program reads (where a growing name
                          table goes)
  [.., +phentsize)        late: the program header; early: bytes of no
                          section that are not zero

The program prints "hi" when every byte of both zero runs is zero, "XX"
when one is not.
"""
import os
import struct
import subprocess
import sys

TEXT_END = 0x140
NAMES = b"\0.text\0.shstrtab\0"
NAMES_AT = TEXT_END

ARCHES = {
    # class, machine, base, ehsize, phentsize, shentsize, tools, as/ld flags
    "x86_64": dict(wide=True, machine=62, base=0x400000, tools="", as_flags=["--64"], ld_flags=["-m", "elf_x86_64"]),
    "arm": dict(wide=False, machine=40, base=0x10000, tools="arm-linux-gnueabihf-", as_flags=[], ld_flags=[],
                flags=0x05000400),  # EABI 5, hard float
}

X86_64_CODE = """
  .macro or_bytes from, count
  mov $\\from, %rsi
  mov $\\count, %ecx
1:
  or (%rsi), %al
  inc %rsi
  dec %ecx
  jnz 1b
  .endm
  .text
  .globl _start
_start:
  xor %eax, %eax
  or_bytes ZEROS1, ZEROS1_LEN
  or_bytes ZEROS2, ZEROS2_LEN
  lea said(%rip), %rsi
  test %al, %al
  jz 3f
  lea changed(%rip), %rsi
3:
  mov $1, %eax
  mov $1, %edi
  mov $3, %edx
  syscall
  mov $60, %eax
  xor %edi, %edi
  syscall
said:
  .ascii "hi\\n"
changed:
  .ascii "XX\\n"
"""

ARM_CODE = """
  .macro or_bytes from, count
  ldr r1, =\\from
  mov r2, #\\count
1:
  ldrb r0, [r1], #1
  orr r3, r3, r0
  subs r2, r2, #1
  bne 1b
  .endm
  .text
  .globl _start
_start:
  mov r3, #0
  or_bytes ZEROS1, ZEROS1_LEN
  or_bytes ZEROS2, ZEROS2_LEN
  adr r1, said
  cmp r3, #0
  adrne r1, changed
  mov r0, #1
  mov r2, #3
  mov r7, #4
  svc #0
  mov r0, #0
  mov r7, #1
  svc #0
said:
  .ascii "hi\\n"
changed:
  .ascii "XX\\n"
  .align 2
  .ltorg
"""


def run(*args):
    subprocess.run(args, check=True)


def main():
    arch, work, outdir, suffix = sys.argv[1:5]
    a = ARCHES[arch]
    code = assemble(arch, a, work)
    for name, early, sections in (("late_headers", False, False), ("late_headers_sections", False, True),
                                  ("early_headers_sections", True, True)):
        image = program(a, code[early], early, sections)
        write(os.path.join(outdir, "%s_%s" % (name, suffix)), image)


def layout(a, early):
    """Where everything lies: a dict of offsets."""
    wide = a["wide"]
    ehsize, phentsize, shentsize = (0x40, 0x38, 0x40) if wide else (0x34, 0x20, 0x28)
    zeros1 = ehsize + (phentsize if early else 0)
    text_at = zeros1 + phentsize
    names_end = NAMES_AT + len(NAMES)
    last = (names_end + 7) // 8 * 8 + 8  # a few zeros past the names whatever their length
    return dict(ehsize=ehsize, phentsize=phentsize, shentsize=shentsize, zeros1=(zeros1, text_at),
                text_at=text_at, names_end=names_end, zeros2=(names_end, last), last=last,
                phoff=ehsize if early else last, file_end=last + phentsize)


def assemble(arch, a, work):
    """The code for each placement of the program header: early -> bytes."""
    src = os.path.join(work, arch + "_late_headers.s")
    with open(src, "w") as f:
        f.write(X86_64_CODE if arch == "x86_64" else ARM_CODE)
    out = {}
    for early in (False, True):
        at = layout(a, early)
        base = a["base"]
        syms = {"ZEROS1": base + at["zeros1"][0], "ZEROS1_LEN": at["zeros1"][1] - at["zeros1"][0],
                "ZEROS2": base + at["zeros2"][0], "ZEROS2_LEN": at["zeros2"][1] - at["zeros2"][0]}
        defsyms = [x for k, v in syms.items() for x in ("--defsym", "%s=%d" % (k, v))]
        obj, linked, code = (os.path.join(work, "%s_%d%s" % (arch, early, ext)) for ext in (".o", ".linked", ".bin"))
        run(a["tools"] + "as", *a["as_flags"], *defsyms, "-o", obj, src)
        run(a["tools"] + "ld", *a["ld_flags"], "-s", "-Ttext=0x%x" % (base + at["text_at"]), "-e", "_start", "-o",
            linked, obj)
        run(a["tools"] + "objcopy", "-O", "binary", "-j", ".text", linked, code)
        with open(code, "rb") as f:
            out[early] = f.read()
        if at["text_at"] + len(out[early]) > TEXT_END:
            sys.exit("code does not fit before 0x%x" % TEXT_END)
    return out


def program(a, text, early, sections):
    at = layout(a, early)
    wide, base = a["wide"], a["base"]
    word = "Q" if wide else "I"
    file_end, phoff, text_at = at["file_end"], at["phoff"], at["text_at"]
    body = bytearray(file_end)
    body[text_at:text_at + len(text)] = text
    body[NAMES_AT:at["names_end"]] = NAMES
    # p_type, p_flags (R+X), p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align
    if wide:
        phdr = struct.pack("<IIQQQQQQ", 1, 5, 0, base, base, file_end, file_end, 0x1000)
    else:
        phdr = struct.pack("<IIIIIIII", 1, 0, base, base, file_end, file_end, 5, 0x1000)
    assert len(phdr) == at["phentsize"]
    body[phoff:phoff + len(phdr)] = phdr
    if early:
        body[at["last"]:file_end] = bytes(0xA5 ^ i for i in range(file_end - at["last"]))

    shoff, shnum, shstrndx, table = 0, 0, 0, b""
    if sections:
        shoff, shnum, shstrndx = (file_end + 7) // 8 * 8, 3, 2
        table = (section_header(word, 0, 0, 0, 0, 0, 0, 0) +
                 section_header(word, 1, 1, 6, base + text_at, text_at, TEXT_END - text_at, 4) +  # PROGBITS, AX
                 section_header(word, 7, 3, 0, 0, NAMES_AT, len(NAMES), 1))  # STRTAB
        assert len(table) == shnum * at["shentsize"]
        body += bytes(shoff - file_end)
    ident = b"\x7fELF" + bytes([2 if wide else 1, 1, 1, 0]) + bytes(8)
    fields = "<HHI" + word * 3 + "IHHHHHH"
    body[0:at["ehsize"]] = ident + struct.pack(fields, 2, a["machine"], 1, base + text_at, phoff, shoff,
                                               a.get("flags", 0), at["ehsize"], at["phentsize"], 1,
                                               at["shentsize"], shnum, shstrndx)
    return body + table


def section_header(word, name, type_, flags, addr, offset, size, align):
    return struct.pack("<II" + word * 4 + "II" + word * 2, name, type_, flags, addr, offset, size, 0, 0, align, 0)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o755)


if __name__ == "__main__":
    main()
