# Prints "ok" and ends well.
  .text
  .globl _start
_start:
  mov r0, #1
  adr r1, message
  mov r2, #3
  mov r7, #4
  svc #0
  mov r0, #0
  mov r7, #1
  svc #0
message:
  .ascii "ok\n"
