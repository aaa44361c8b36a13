/* No verification service here yet: every image is refused, as the
 * security manager answers a TA it cannot verify. */
#include "sec_manager_verify.h"

int open_verified_ta(const char *package, const char *uuid_text, l4_cap_idx_t *slot) {
  (void)package;
  (void)uuid_text;
  (void)slot;
  return -2;
}
