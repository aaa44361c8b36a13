// Key set-up and ciphering of the sc class on a bare context, so that the
// block-cipher MACs of the mc class run on the same code.
#ifndef QV_CRYPTO_SC_ENGINE_H
#define QV_CRYPTO_SC_ENGINE_H

#include <stdint.h>

#include "core/handle_priv.h"

namespace qv::sc {

// 16 for AES and SM4 (all modes), 8 for DES and 3DES.
uint32_t BlockSize(uint32_t alg);

// Keys the context for alg (an sc identifier): 0, or QV_CP_FAILED for a null
// key, a key length the cipher refuses, a direction other than 1 (encrypt)
// or 0 (decrypt), or an AES-CTR offset of 16 or more.
int Setup(qv_cp_sc_context *c, uint32_t alg, const uint8_t *key, uint32_t keylen,
          const uint8_t *iv, uint32_t ivlen, uint32_t direction, const uint32_t *ctr_offset);

// A non-zero multiple of the block size; *outlen holds the capacity and
// receives inlen. 0 or QV_CP_FAILED.
int Update(qv_cp_sc_context *c, uint32_t alg, const uint8_t *in, uint32_t inlen, uint8_t *out,
           uint32_t *outlen);

// The last part (length rules of the mode); no input is success except for
// XTS. 0 or QV_CP_FAILED.
int Finish(qv_cp_sc_context *c, uint32_t alg, const uint8_t *in, uint32_t inlen, uint8_t *out,
           uint32_t *outlen);

}  // namespace qv::sc

#endif
