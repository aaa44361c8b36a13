# Prints "ok" and ends well.
  .text
  .globl _start
_start:
  mov $1, %eax
  mov $1, %edi
  lea message(%rip), %rsi
  mov $3, %edx
  syscall
  mov $60, %eax
  xor %edi, %edi
  syscall
message:
  .ascii "ok\n"
