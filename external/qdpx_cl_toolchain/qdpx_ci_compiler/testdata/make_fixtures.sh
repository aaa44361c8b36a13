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

# A seed of a real kernel's size: 1 MiB of code, 256 KiB of constants,
# 512 KiB of local data in the three parts that make up local memory, 1 MiB
# of .bss, a 64-argument kernel, and 2,000 small sections besides.
{
  echo '  .text'
  echo '  .fill 1048576, 1, 0x90'
  echo '  .section .rodata,"a"'
  echo '  .fill 262144, 1, 0xcc'
  echo '  .data'
  echo '  .fill 393216, 1, 0x11'
  echo '  .section .qdpx.map.data,"aw"'
  echo '  .fill 65536, 1, 0x22'
  echo '  .section .qdpx.map.rodata,"a"'
  echo '  .fill 65539, 1, 0x33'
  echo '  .bss'
  echo '  .skip 1048576'
  echo '  .section .heap,"aw",@nobits'
  echo '  .skip 65536'
  echo '  .section .qdpx.stack.rv,"",@progbits'
  echo '  .ascii "65536\n"'
  echo '  .section .qdpx.stack.vcu,"",@progbits'
  echo '  .ascii "32768"'
  echo '  .section .qdpx.stack.vpu,"",@progbits'
  echo '  .ascii "16384"'
  echo '  .section .qdpx.kernel.info,"",@progbits'
  printf '  .ascii "'
  for i in $(seq 1 16); do printf 'u32p,s16,f32,u8,'; done | sed 's/,$//'
  echo '\n"'
  for i in $(seq 1 2000); do
    echo "  .section .k$i,\"a\""
    echo "  .long $i"
  done
  echo '  .section .note.GNU-stack,"",@progbits'
} > "$tmp/large.s"
as --32 -o "$out/kernel_corpus/large.o" "$tmp/large.s"
