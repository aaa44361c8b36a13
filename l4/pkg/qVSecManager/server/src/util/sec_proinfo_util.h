// The product-information partition of the normal world, addressed by byte
// offset. Results: 0; -1 for a NULL buffer or length 0; -2 for every other
// failure, including a transfer that moved fewer than len bytes.
#ifndef QV_SEC_PROINFO_UTIL_H
#define QV_SEC_PROINFO_UTIL_H

#include <stdint.h>

int read_pronode_data(uint32_t offset, void *buf, uint32_t len);
int write_pronode_data(uint32_t offset, const void *buf, uint32_t len);

#endif
