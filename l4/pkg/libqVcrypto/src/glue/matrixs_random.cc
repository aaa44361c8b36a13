// Glue random bytes and the primality test.
#include <mbedtls/bignum.h>

#include "core/process_random.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "matrixs.h"
#include "ps_platform.h"

extern "C" int matrixs_random(mbedtls_ctr_drbg_context *ctx, unsigned char *out, uint32_t len) {
  if (out == nullptr && len != 0) return -1;
  if (ctx == nullptr) return qv::ProcessRandom(nullptr, out, len);
  constexpr uint32_t kMaxRequest = 1024;  // the generator's request limit
  // A longer request is split: 2500 bytes are drawn as 1024, 1024 and 452. If a later piece fails,
  // the earlier ones are already in out.
  for (uint32_t off = 0; off < len; off += kMaxRequest) {
    const uint32_t n = len - off < kMaxRequest ? len - off : kMaxRequest;
    if (const int rc = psGetPrngData(ctx, out + off, n); rc != 0) return rc;
  }
  return 0;
}

extern "C" int matrix_check_prime(const unsigned char *num, uint32_t len) {
  if (num == nullptr && len != 0) return MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
  qv::Mpi x;
  const int rc = mbedtls_mpi_read_binary(&x, num, len);
  // A failed read returns its own code; otherwise the result is that of ProbablePrimeTest. num is
  // read as a big-endian number.
  return rc != 0 ? rc : qv::ProbablePrimeTest(&x);
}
