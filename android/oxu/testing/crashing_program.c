/* A program that dies of SIGSEGV at a known address in a known function,
 * two calls deep from main. */
#include <stdio.h>

__attribute__((noinline)) void crash_here(volatile int* where) { *where = 42; }

__attribute__((noinline)) void call_crash(void) {
  crash_here((volatile int*)0x10);
  puts("unreachable");
}

int main(void) {
  call_crash();
  return 0;
}
