// Parameters between the client message and the GlobalPlatform form.
#pragma once

#include <stdint.h>

#include "optee_msg.h"
#include "shm_pool.h"
#include "tee_ta_api.h"

// Converts n (at most 4) message parameters: values keep their low 32 bits,
// temporary memory references become buffers in the pool mapping after a
// containment check. Parameters past n are none with zero contents.
// TEE_SUCCESS, or TEE_ERROR_BAD_PARAMETERS for a meta or non-contiguous
// flag, an unknown type, or a buffer outside the pool or of size 0.
TEE_Result set_mem_param(shm_pool const &pool, optee_msg_param const *in, uint32_t n,
                         TEE_Param out[4], uint32_t *types);

// Writes value outputs (a and b, upper halves zero) and the sizes of output
// buffers back into the n message parameters that start at dst (pool
// memory). Inputs, value c and buffer addresses are not written.
void copy_back_params(uint8_t *dst, uint32_t n, uint32_t types, TEE_Param const params[4]);
