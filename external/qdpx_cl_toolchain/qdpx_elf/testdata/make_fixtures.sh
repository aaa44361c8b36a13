#!/bin/bash
# Makes the ELF fixtures of the tests with binutils (32-bit x86 tools, since
# kernels are ELF32 little-endian): a relocatable object and an executable,
# each plain and with every .qdpx.dbg.* section, variants whose debug
# sections are cut short or out of range, a kernel of real size (1 MiB of
# code, 2,000 sections in dozens of segments), a fuzz seed corpus, and
# programs built by the compilers.
#
#   make_fixtures.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out/corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Writes the bytes given as hex pairs (spaces allowed) to a file.
hex() {
  local file=$1; shift
  local all
  all=$(echo "$*" | tr -d ' ')
  printf "$(echo "$all" | sed 's/../\\x&/g')" > "$file"
}

cat > "$tmp/kernel.s" <<'ASM'
  .text
  .globl _start
_start:
  nop
  nop
  ret
  .data
value:
  .long 0x11223344
  .bss
buffer:
  .skip 64
  .ident "fixture kernel"
  .ident "second line"
  .section .note.GNU-stack,"",@progbits
ASM
as --32 -o "$out/plain.o" "$tmp/kernel.s"
ld -m elf_i386 -e _start -o "$out/plain.exe" "$out/plain.o"
# Linked for 4 KiB pages with code at an address whose distance to its
# offset is a multiple of 4 KiB but of nothing larger.
ld -m elf_i386 -z max-page-size=0x1000 -Ttext=0x12000 -e _start -o "$out/pages_4k.exe" "$out/plain.o"

# ty 1, id1 2, id2 3
hex "$tmp/id" 01 0200 0300
# word 0x10 index 1 kind 5 label "ab"; word 0x20 index 2 kind 0 label ""
hex "$tmp/spill" 10000000 01 05 0200000000000000 6162 20000000 02 00 0000000000000000
hex "$tmp/swp" 01000000 02000000
hex "$tmp/cfg" 00000000 08000000 08000000 10000000
# "k.c" -> ["a.h", "b.h"]
hex "$tmp/src" 0100000000000000 0300000000000000 6b2e63 0200000000000000 \
  0300000000000000 612e68 0300000000000000 622e68
# "main" -> kind 1, addr 0x100
hex "$tmp/sym" 0100000000000000 0400000000000000 6d61696e 01 00010000
hex "$tmp/pmsize" 34120000
hex "$tmp/verifyinfo" 0200000000000000 6f6b
hex "$tmp/latency" 04000000 02 01020304

debug_args=()
for s in id spill swp cfg src sym pmsize verifyinfo latency; do
  debug_args+=(--add-section ".qdpx.dbg.$s=$tmp/$s")
done
objcopy "${debug_args[@]}" "$out/plain.exe" "$out/debug.exe"
objcopy "${debug_args[@]}" "$out/plain.o" "$out/debug.o"
for s in id spill swp cfg src sym pmsize verifyinfo latency; do
  cp "$tmp/$s" "$out/$s.bin"
done

# Variants of debug.exe with one section replaced.
variant() {
  local name=$1 section=$2; shift 2
  hex "$tmp/variant" "$@"
  objcopy --update-section ".qdpx.dbg.$section=$tmp/variant" "$out/debug.exe" "$out/$name.exe"
}
variant swp_6_bytes swp 01000000 0200
variant cfg_20_bytes cfg 00000000 08000000 08000000 10000000 01000000
variant pmsize_2_bytes pmsize 3412
variant pmsize_8_bytes pmsize 34120000 aaaaaaaa
variant id_ty_2 id 02 0200 0300
variant spill_kind_6 spill 10000000 01 05 0000000000000000 20000000 02 06 0000000000000000 \
  30000000 03 01 0000000000000000
variant spill_empty spill
variant src_count_too_big src ffffffffffffff7f
variant verifyinfo_short verifyinfo 0500000000000000 6f6b
variant src_repeated_name src 0200000000000000 0100000000000000 61 0100000000000000 0100000000000000 78 \
  0100000000000000 61 0100000000000000 0100000000000000 79

cp "$out/plain.o" "$out/plain.exe" "$out/debug.exe" "$out/debug.o" "$out/corpus/"

# A seed of a real kernel's size: 1 MiB of code and 2,000 small sections,
# with every debug section.
{
  echo '  .text'
  echo '  .globl _start'
  echo '_start:'
  echo '  .fill 1048576, 1, 0x90'
  for i in $(seq 1 2000); do
    echo "  .section .k$i,\"a\""
    echo "  .long $i"
  done
  echo '  .section .note.GNU-stack,"",@progbits'
} > "$tmp/large.s"
as --32 -o "$tmp/large.o" "$tmp/large.s"
objcopy "${debug_args[@]}" "$tmp/large.o" "$out/corpus/large.o"

# The same kernel linked into dozens of segments: the code in the first
# loadable segment, the small sections in 48 page-aligned loadable groups,
# every other group also covered by a segment of an OS-specific type (as
# notes and TLS lie inside loadable segments), a PT_PHDR for the headers.
groups=48 per=42
{
  echo 'PHDRS {'
  echo '  headers PT_PHDR PHDRS;'
  echo '  text PT_LOAD FILEHDR PHDRS FLAGS(5);'
  for g in $(seq 1 $groups); do echo "  load$g PT_LOAD FLAGS(4);"; done
  for g in $(seq 2 2 $groups); do echo "  part$g $((0x60000000 + g)) FLAGS(4);"; done
  echo '}'
  echo 'SECTIONS {'
  echo '  . = 0x10000 + SIZEOF_HEADERS;'
  echo '  .text : { *(.text) } :text'
  for i in $(seq 1 2000); do
    # A group's first section names its segments; the rest follow it.
    if [ $(( (i - 1) % per )) -eq 0 ]; then
      g=$(( (i - 1) / per + 1 ))
      phdrs=":load$g"
      [ $((g % 2)) -eq 0 ] && phdrs="$phdrs :part$g"
      echo "  . = ALIGN(0x1000);"
      echo "  .k$i : { *(.k$i) } $phdrs"
    else
      echo "  .k$i : { *(.k$i) }"
    fi
  done
  echo '  /DISCARD/ : { *(.note.GNU-stack) }'
  echo '}'
} > "$tmp/large.ld"
ld -m elf_i386 -T "$tmp/large.ld" -e _start -o "$tmp/large.exe" "$tmp/large.o"
objcopy "${debug_args[@]}" "$tmp/large.exe" "$out/large.exe"
cp "$out/large.exe" "$out/corpus/"

# Programs built by the real compilers whose thread-locals are all
# zero-initialised, dynamic and static, for the host and (when its cross
# compiler is installed) for 32-bit ARM.
here=$(cd "$(dirname "$0")" && pwd)
gcc -O1 -o "$out/zero_tls_host_dynamic" "$here/zero_thread_locals.c"
gcc -O1 -static -o "$out/zero_tls_host_static" "$here/zero_thread_locals.c"
if command -v arm-linux-gnueabihf-gcc >/dev/null; then
  arm-linux-gnueabihf-gcc -O1 -o "$out/zero_tls_armhf_dynamic" "$here/zero_thread_locals.c"
  arm-linux-gnueabihf-gcc -O1 -static -o "$out/zero_tls_armhf_static" "$here/zero_thread_locals.c"
fi

# Programs of one loadable segment (the headers and the code) whose section
# headers are cut off, as a packer or a hand-written program has them: the
# file ends where the segment does and the segment holds no section. They
# print "ok". For the host, and for 32-bit ARM when its binutils are there.
sectionless() {
  local linked=$1 out=$2 class filesz
  class=$(od -An -tu1 -j4 -N1 "$linked" | tr -d ' ')
  filesz=$(readelf -lW "$linked" | awk '$1 == "LOAD" { print $5 }')
  head -c $((filesz)) "$linked" > "$out"
  # e_shoff, then e_shnum and e_shstrndx, zero.
  if [ "$class" = 2 ]; then
    head -c 8 /dev/zero | dd of="$out" bs=1 seek=40 conv=notrunc status=none
    head -c 4 /dev/zero | dd of="$out" bs=1 seek=60 conv=notrunc status=none
  else
    head -c 4 /dev/zero | dd of="$out" bs=1 seek=32 conv=notrunc status=none
    head -c 4 /dev/zero | dd of="$out" bs=1 seek=48 conv=notrunc status=none
  fi
  chmod 755 "$out"
}
cat > "$tmp/one_segment.ld" <<'LD'
PHDRS { all PT_LOAD FILEHDR PHDRS FLAGS(5); }
SECTIONS {
  . = 0x400000 + SIZEOF_HEADERS;
  .text : { *(.text) } :all
  /DISCARD/ : { *(.note.GNU-stack) *(.ARM.attributes) }
}
LD
as --64 -o "$tmp/sectionless_host.o" "$here/print_ok_x86_64.s"
ld -m elf_x86_64 -s -T "$tmp/one_segment.ld" -o "$tmp/sectionless_host" "$tmp/sectionless_host.o"
sectionless "$tmp/sectionless_host" "$out/sectionless_host"
cp "$out/sectionless_host" "$out/corpus/"
if command -v arm-linux-gnueabihf-as >/dev/null; then
  arm-linux-gnueabihf-as -o "$tmp/sectionless_armhf.o" "$here/print_ok_arm.s"
  arm-linux-gnueabihf-ld -s -T "$tmp/one_segment.ld" -o "$tmp/sectionless_armhf" "$tmp/sectionless_armhf.o"
  sectionless "$tmp/sectionless_armhf" "$out/sectionless_armhf"
fi

# Programs of one loadable segment that read zeros of no section it maps
# (and print "hi" when they are): where a save puts its program headers
# when the program's lie at the end of the file or when a segment is
# added, and where a growing name table goes. Written byte by byte around
# code binutils assembled; for the host, and for 32-bit ARM when its
# binutils are there.
python3 "$here/make_late_headers.py" x86_64 "$tmp" "$out" host
if command -v arm-linux-gnueabihf-as >/dev/null; then
  python3 "$here/make_late_headers.py" arm "$tmp" "$out" armhf
fi
cp "$out"/late_headers_* "$out"/early_headers_* "$out/corpus/"

# Programs whose .bss lies right after .data and whose .tbss has the
# addresses of .data, assembled and linked by binutils: a program (it
# prints "0" while its first .bss word is zero) and a shared library of
# the same code; for the host, and for 32-bit ARM when its binutils are
# there.
as --64 -o "$tmp/data_then_bss_host.o" "$here/data_then_bss_x86_64.s"
ld -m elf_x86_64 -o "$out/data_then_bss_host" "$tmp/data_then_bss_host.o"
ld -m elf_x86_64 -shared -o "$out/data_then_bss_host.so" "$tmp/data_then_bss_host.o"
if command -v arm-linux-gnueabihf-as >/dev/null; then
  arm-linux-gnueabihf-as -o "$tmp/data_then_bss_armhf.o" "$here/data_then_bss_arm.s"
  arm-linux-gnueabihf-ld -o "$out/data_then_bss_armhf" "$tmp/data_then_bss_armhf.o"
  arm-linux-gnueabihf-ld -shared -o "$out/data_then_bss_armhf.so" "$tmp/data_then_bss_armhf.o"
fi

# Programs whose program headers lie inside their loadable segment, which
# does not map the start of the file, and one whose first segment maps the
# headers alone: written around code binutils built.
python3 "$here/make_inner_headers.py" x86_64 "$tmp" "$out" host
if command -v arm-linux-gnueabihf-as >/dev/null; then
  python3 "$here/make_inner_headers.py" arm "$tmp" "$out" armhf
fi
