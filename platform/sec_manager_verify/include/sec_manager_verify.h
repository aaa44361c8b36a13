/* The TA verifier the loader calls: the verified image of a TA, by its
 * package identifier and 32-digit UUID text. */
#pragma once

#include <l4/sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* slot names an empty capability slot of the caller. 0: the slot now holds
 * the dataspace of the verified image, readable from offset 0 as a whole
 * ELF file. Any other value: failure, the slot holds nothing of use. */
int open_verified_ta(const char *package, const char *uuid_text, l4_cap_idx_t *slot);

#ifdef __cplusplus
}
#endif
