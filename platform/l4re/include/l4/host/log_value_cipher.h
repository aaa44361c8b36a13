/* The transform the task protocol's operation 62 applies to one log value:
 * each byte XORed with a keystream drawn from the 32-byte log key that
 * operation 63 sets (all zero until then). Applying it twice gives the text
 * back, so whoever holds the key can read the values. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { L4HOST_LOG_KEY_SIZE = 32 };

void l4host_log_value_transform(uint8_t const key[L4HOST_LOG_KEY_SIZE], uint8_t const *in,
                                uint8_t *out, size_t n);

#ifdef __cplusplus
}
#endif
