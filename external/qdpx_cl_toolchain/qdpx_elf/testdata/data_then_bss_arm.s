# Prints "0" when the first word of .bss is zero, "X" when it is not.
# .data lies right before .bss; .tdata and .tbss make a thread-local
# template whose .tbss has the addresses of .data.
  .text
  .globl _start
_start:
  ldr r1, =zero
  ldr r0, [r1]
  adr r1, said
  cmp r0, #0
  adrne r1, changed
  mov r0, #1
  mov r2, #2
  mov r7, #4
  svc #0
  mov r0, #0
  mov r7, #1
  svc #0
said:
  .ascii "0\n"
changed:
  .ascii "X\n"
  .align 2
  .ltorg
  .data
  .long 0x11223344
  .bss
zero:
  .zero 16
  .section .tdata,"awT",%progbits
  .long 7
  .section .tbss,"awT",%nobits
  .zero 8
