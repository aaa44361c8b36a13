# Prints "0" when the first word of .bss is zero, "X" when it is not.
# .data lies right before .bss; .tdata and .tbss make a thread-local
# template whose .tbss has the addresses of .data.
  .text
  .globl _start
_start:
  mov zero(%rip), %eax
  lea said(%rip), %rsi
  test %eax, %eax
  jz 1f
  lea changed(%rip), %rsi
1:
  mov $1, %eax
  mov $1, %edi
  mov $2, %edx
  syscall
  mov $60, %eax
  xor %edi, %edi
  syscall
said:
  .ascii "0\n"
changed:
  .ascii "X\n"
  .data
  .long 0x11223344
  .bss
zero:
  .zero 16
  .section .tdata,"awT",@progbits
  .long 7
  .section .tbss,"awT",@nobits
  .zero 8
