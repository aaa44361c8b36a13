/* A program whose thread-locals are all zero-initialised, so its TLS
 * segment has a template of memory only (no file bytes): prints them and
 * exits 0 when every one reads as zero. */
#include <stdio.h>

__thread unsigned long counters[4];
__thread int depth;

int main(int argc, char** argv) {
  (void)argv;
  if (argc > 5) depth = argc; /* written somewhere, so not folded to 0 */
  unsigned long any = (unsigned long)depth;
  for (int i = 0; i < 4; ++i) {
    printf("%lu ", counters[i]);
    any |= counters[i];
  }
  printf("%d\n", depth);
  return any != 0;
}
