#!/bin/bash
# Makes the kernel fixture of the builder's tests with binutils: a 32-bit
# relocatable kernel image with code, constants, local data, .bss and .heap,
# the three stack-size texts and an argument list, the contents of its
# sections as objcopy sees them, and the fuzz seed corpora.
#
#   make_fixtures.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out/kernel_corpus" "$out/stream_corpus"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/kernel.s" <<'ASM'
  .text
  .byte 1, 2, 3, 4, 5, 6, 7, 8
  .section .rodata,"a"
  .byte 0xaa, 0xbb, 0xcc
  .data
  .byte 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
  .bss
  .skip 100
  .section .heap,"aw",@nobits
  .skip 64
  .section .qdpx.stack.rv,"",@progbits
  .ascii "1000\n"
  .section .qdpx.stack.vcu,"",@progbits
  .ascii "1000"
  .section .qdpx.stack.vpu,"",@progbits
  .ascii "1000"
  .section .qdpx.kernel.info,"",@progbits
  .ascii "u32p,s16,f32,u64,x8\n"
  .section .note.GNU-stack,"",@progbits
ASM
as --32 -o "$out/kernel.o" "$tmp/kernel.s"
for s in text rodata data; do
  objcopy --dump-section ".$s=$out/$s.bin" "$out/kernel.o" "$tmp/scratch.o"
done
cp "$out/kernel.o" "$out/kernel_corpus/"
