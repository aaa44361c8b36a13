// No driver TA offers gates in this system: a search finds nothing (1)
// unless the setting CAPMGR_RESULT says otherwise. Each search is appended
// to the file the setting CAPMGR_RECORD names.
#include <stdio.h>
#include <stdlib.h>

#include "qv_capmgr.h"

extern "C" int drel_capmgr_search(drel_uuid const *caller, drel_uuid const *target, uint32_t index,
                                  l4_cap_idx_t slot) {
  if (!caller || !target) return 1;
  if (char const *path = getenv("CAPMGR_RECORD")) {
    if (FILE *f = fopen(path, "a")) {
      fprintf(f, "search %08x %u 0x%lx\n", target->time_low, index, (unsigned long)slot);
      fclose(f);
    }
  }
  char const *v = getenv("CAPMGR_RESULT");
  return v ? int(strtol(v, nullptr, 0)) : 1;
}
