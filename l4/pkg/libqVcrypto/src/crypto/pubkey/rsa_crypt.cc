// Raw RSA with the key record: the modular exponentiation under every
// padding of the glue layer.
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "crypto/pubkey/mpi_bridge.h"
#include "crypto/pubkey/rsa_exponent.h"
#include "crypto/pubkey/rsa_key_bridge.h"
#include "ps_pubkey.h"

namespace {

// x^d mod N through d, for a record without its primes (or whose parts do
// not complete to a full key): blinded and checked with e like the CRT
// path, so a d that does not belong to e (or a record without e, whose
// result nothing could check) gives an error and no output.
int DPrivate(const psRsaKey_t *key, const mbedtls_mpi *n, const unsigned char *in,
             psSize_t inlen, unsigned char *out, uint32_t k) {
  qv::Mpi e, d;
  if (qv::PstmToMpi(&key->e, &e) != 0 || qv::PstmToMpi(&key->d, &d) != 0) return PS_FAILURE;
  return qv::rsa::PrivateExpD(n, &e, &d, qv::LibraryRng, nullptr, in, inlen, out, k) == 0
             ? PS_SUCCESS
             : PS_FAILURE;
}

// The private operation through the record's own CRT parts, when it holds
// them all (the result check rejects parts that do not belong together).
int RecordCrt(const psRsaKey_t *key, const mbedtls_mpi *n, const unsigned char *in,
              psSize_t inlen, unsigned char *out, uint32_t k) {
  qv::Mpi e, p, q, dp, dq, qp;
  if (qv::PstmToMpi(&key->e, &e) != 0 || qv::PstmToMpi(&key->p, &p) != 0 ||
      qv::PstmToMpi(&key->q, &q) != 0 || qv::PstmToMpi(&key->dP, &dp) != 0 ||
      qv::PstmToMpi(&key->dQ, &dq) != 0 || qv::PstmToMpi(&key->qP, &qp) != 0)
    return PS_FAILURE;
  return qv::rsa::PrivateExpCrt({n, &e, &p, &q, &dp, &dq, &qp}, qv::LibraryRng, nullptr, in,
                                inlen, out, k) == 0
             ? PS_SUCCESS
             : PS_FAILURE;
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

  // N and the input as k-byte big-endian blocks: the input must be below N.
  std::vector<unsigned char> n_bytes(k), x(k);
  pstm_to_unsigned_bin(nullptr, &key->N, n_bytes.data());
  memcpy(x.data() + (k - inlen), in, inlen);
  const bool below_n = memcmp(x.data(), n_bytes.data(), k) < 0;
  qv::SecureWipe(x.data(), k);
  if (!below_n) return PS_ARG_FAIL;
  int rc = PS_FAILURE;
  if (type == PS_PUBKEY) {
    std::vector<unsigned char> e(static_cast<size_t>(pstm_unsigned_bin_size(&key->e)) + 1);
    pstm_to_unsigned_bin(nullptr, &key->e, e.data());
    if (qv::rsa::PublicExp(n_bytes.data(), k, e.data(), e.size() - 1, in, inlen, out, k) == 0)
      rc = PS_SUCCESS;
  } else {
    qv::Mpi n;
    if (qv::PstmToMpi(&key->N, &n) != 0) return PS_FAILURE;
    // Blinded with the library's generator and checked with e: through the
    // record's own CRT parts, else those mbed TLS completes from p, q and d,
    // else through d. (Without p and q mbed TLS would deduce them from d,
    // several full exponentiations on its own code in every call: d alone
    // costs less.)
    qv::RsaContext rsa;
    const mbedtls_rsa_context &c = rsa.ctx;
    const bool has_primes = pstm_count_bits(&key->p) != 0 && pstm_count_bits(&key->q) != 0;
    if (RecordCrt(key, &n, in, inlen, out, k) == PS_SUCCESS) {
      rc = PS_SUCCESS;
    } else if (has_primes && qv::RsaKeyToContext(key, &rsa.ctx) == 0 &&
               qv::rsa::PrivateExpCrt({&c.N, &c.E, &c.P, &c.Q, &c.DP, &c.DQ, &c.QP},
                                      qv::LibraryRng, nullptr, in, inlen, out, k) == 0) {
      rc = PS_SUCCESS;
    } else {
      rc = DPrivate(key, &n, in, inlen, out, k);
    }
  }
  // out is written only by a successful exponentiation (it may be in).
  if (rc != PS_SUCCESS) return PS_FAILURE;
  *outlen = static_cast<psSize_t>(k);
  return PS_SUCCESS;
}
