/* The capability manager's client library: finds a gate a driver TA offers
 * (host stand-in; see README.md). */
#pragma once

#include <l4/sys/types.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A GlobalPlatform UUID as the library takes it. */
typedef struct drel_uuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_and_node[8];
} drel_uuid;

/* Places the target TA's gate of the given index into slot; 0 on success. */
int drel_capmgr_search(drel_uuid const *caller, drel_uuid const *target, uint32_t index, l4_cap_idx_t slot);

#ifdef __cplusplus
}
#endif
