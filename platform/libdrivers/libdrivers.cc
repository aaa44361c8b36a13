// Records each call as a line in the file the setting LIBDRIVERS_RECORD
// names ("init 0xD 0xA 0xB", "call 0xD"); the setting LIBDRIVERS_RESULT
// gives the result of every call (default 0).
#include "libdrivers.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

int result() {
  char const *v = getenv("LIBDRIVERS_RESULT");
  return v ? int(strtol(v, nullptr, 0)) : 0;
}

void record(char const *line) {
  char const *path = getenv("LIBDRIVERS_RECORD");
  if (!path) return;
  if (FILE *f = fopen(path, "a")) {
    fputs(line, f);
    fclose(f);
  }
}

}  // namespace

extern "C" int qv_pf_drv_init(uint32_t driver, uint64_t a, uint32_t b) {
  char line[96];
  snprintf(line, sizeof line, "init 0x%x 0x%llx 0x%x\n", driver, (unsigned long long)a, b);
  record(line);
  return result();
}

extern "C" int qv_pf_drv_call(uint32_t driver) {
  char line[32];
  snprintf(line, sizeof line, "call 0x%x\n", driver);
  record(line);
  return result();
}
