// Raw RSA with the key record: the modular exponentiation under every
// padding of the glue layer.
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_key_bridge.h"
#include "ps_pubkey.h"

namespace {

// x^d mod N for a record that does not complete to a full mbed TLS key (no
// e, or no primes to deduce): plain exponentiation with d.
int PlainPrivate(const psRsaKey_t *key, const mbedtls_mpi *x, mbedtls_mpi *y) {
  qv::Mpi n, d;
  if (qv::PstmToMpi(&key->N, &n) != 0 || qv::PstmToMpi(&key->d, &d) != 0 ||
      mbedtls_mpi_cmp_int(&d, 0) == 0)
    return PS_FAILURE;
  return mbedtls_mpi_exp_mod(y, x, &d, &n, nullptr) == 0 ? PS_SUCCESS : PS_FAILURE;
}

}  // namespace

extern "C" int psRsaCrypt(psPool_t *, psRsaKey_t *key, const unsigned char *in, psSize_t inlen,
                          unsigned char *out, psSize_t *outlen, uint8_t type, void *) {
  if (key == nullptr || in == nullptr || out == nullptr || outlen == nullptr ||
      (type != PS_PUBKEY && type != PS_PRIVKEY))
    return PS_ARG_FAIL;
  const uint32_t k = static_cast<uint32_t>(pstm_unsigned_bin_size(&key->N));
  // The record's size is the block size of every caller: it must be N's.
  if (k == 0 || key->size != k || inlen > k) return PS_ARG_FAIL;
  if (*outlen < k) return PS_OUTPUT_LENGTH;

  qv::Mpi n, x;
  if (qv::PstmToMpi(&key->N, &n) != 0 || mbedtls_mpi_read_binary(&x, in, inlen) != 0)
    return PS_FAILURE;
  if (mbedtls_mpi_cmp_mpi(&x, &n) >= 0) return PS_ARG_FAIL;
  qv::Mpi y;
  int rc = PS_FAILURE;
  if (type == PS_PUBKEY) {
    qv::Mpi e;
    if (qv::PstmToMpi(&key->e, &e) == 0 && mbedtls_mpi_cmp_int(&e, 0) > 0 &&
        mbedtls_mpi_exp_mod(&y, &x, &e, &n, nullptr) == 0)
      rc = PS_SUCCESS;
  } else {
    qv::RsaContext rsa;
    std::vector<unsigned char> block(k), result(k);
    if (qv::RsaKeyToContext(key, &rsa.ctx) == 0 &&
        mbedtls_mpi_write_binary(&x, block.data(), k) == 0 &&
        mbedtls_rsa_private(&rsa.ctx, qv::LibraryRng, nullptr, block.data(), result.data()) == 0)
      rc = mbedtls_mpi_read_binary(&y, result.data(), k) == 0 ? PS_SUCCESS : PS_FAILURE;
    else
      rc = PlainPrivate(key, &x, &y);
    qv::SecureWipe(block.data(), k);
    qv::SecureWipe(result.data(), k);
  }
  if (rc != PS_SUCCESS || mbedtls_mpi_write_binary(&y, out, k) != 0) return PS_FAILURE;
  *outlen = static_cast<psSize_t>(k);
  return PS_SUCCESS;
}
