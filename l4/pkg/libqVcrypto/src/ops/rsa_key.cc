/*
 * Turns the caller's RSA numbers into an mbed TLS key for one operation and maps algorithm
 * identifiers to digests. A caller constructs an Operation, runs one of the Load methods, which
 * record the modulus length, fill the key and seed the generator last, and then calls Prepare,
 * which checks that length and may derive missing parts. Random reaches the generator through an
 * Operation pointer, so a Load must have succeeded before it is used.
 */
#include "ops/rsa_key.h"

#include "core/entropy_pool.h"
#include "qv_pf_cp.h"

namespace qv::rsa {
namespace {

bool Read(mbedtls_mpi *x, Number v) {
  return mbedtls_mpi_read_binary(x, v.p, v.len) == 0;
}

}  // namespace

Operation::Operation() { mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE); }

Operation::~Operation() {
  mbedtls_rsa_free(&rsa_);  // zeroises every number
  // The constructor leaves drbg_ unset, so it is freed only after Seed has succeeded.
  if (seeded_) {
    mbedtls_ctr_drbg_free(&drbg_);
  }
}

bool Operation::Seed() {
  seeded_ = SeedOperationDrbg(&drbg_, kOperationPers, sizeof kOperationPers) == 0;
  return seeded_;
}

bool Operation::LoadPublic(Number n, Number e) {
  if (n.p == nullptr || e.p == nullptr) return false;
  len_ = n.len;
  return Read(&rsa_.N, n) && Read(&rsa_.E, e) && Seed();
}

bool Operation::LoadPrivate(Number n, Number e, Number d, const CrtParts *crt) {
  // A missing modulus still loads but leaves the length at 0, which Prepare refuses.
  len_ = n.p != nullptr ? n.len : 0;
  if (n.given() && !Read(&rsa_.N, n)) return false;
  if (e.given() && !Read(&rsa_.E, e)) return false;
  if (d.given() && !Read(&rsa_.D, d)) return false;
  if (crt != nullptr && crt->given() &&
      !(Read(&rsa_.P, crt->p) && Read(&rsa_.Q, crt->q) && Read(&rsa_.DP, crt->dp) &&
        Read(&rsa_.DQ, crt->dq) && Read(&rsa_.QP, crt->qinv))) {
    return false;
  }
  return Seed();
}

int Operation::Prepare(bool for_signing) {
  // Every operation works on blocks of the caller's modulus length, which
  // mbed TLS requires to be the modulus' own (no leading zero bytes).
  rsa_.len = mbedtls_mpi_size(&rsa_.N);
  // A modulus passed as 00 and 255 significant bytes has len_ 256 but rsa_.len 255, and is
  // refused.
  if (len_ == 0 || rsa_.len != len_) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  if (for_signing) return 0;
  // The CRT parts given by the caller are kept: complete only derives what
  // is missing (the primes from N, E and D; D from the primes).
  return mbedtls_rsa_complete(&rsa_);
}

int Operation::Random(void *op, unsigned char *out, size_t len) {
  return mbedtls_ctr_drbg_random(&static_cast<Operation *>(op)->drbg_, out, len);
}

mbedtls_md_type_t DigestOf(uint32_t alg) {
  static constexpr mbedtls_md_type_t kSha[] = {MBEDTLS_MD_SHA1, MBEDTLS_MD_SHA224,
                                               MBEDTLS_MD_SHA256, MBEDTLS_MD_SHA384,
                                               MBEDTLS_MD_SHA512};
  // The identifiers run in the order of kSha: OAEP_SHA1 + 2 picks index 2, SHA-256.
  if (alg >= QV_PF_CP_AC_RSAES_OAEP_SHA1 && alg < QV_PF_CP_AC_RSAES_OAEP_SHA1 + 5) {
    return kSha[alg - QV_PF_CP_AC_RSAES_OAEP_SHA1];
  }
  if (alg == QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5) return MBEDTLS_MD_MD5;
  if (alg > QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 && alg < QV_PF_CP_AC_RSASSA_PSS_SHA1) {
    // MD5 comes first in this family, so the index shifts by one: MD5 + 3 gives 2, SHA-256.
    return kSha[alg - QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 - 1];
  }
  if (alg >= QV_PF_CP_AC_RSASSA_PSS_SHA1 && alg < QV_PF_CP_AC_RSASSA_PSS_SHA1 + 5) {
    return kSha[alg - QV_PF_CP_AC_RSASSA_PSS_SHA1];
  }
  return MBEDTLS_MD_NONE;
}

bool DigestKindOf(uint32_t alg, digest::Kind *kind) {
  switch (DigestOf(alg)) {
    case MBEDTLS_MD_MD5: *kind = digest::Kind::kMd5; return true;
    case MBEDTLS_MD_SHA1: *kind = digest::Kind::kSha1; return true;
    case MBEDTLS_MD_SHA224: *kind = digest::Kind::kSha224; return true;
    case MBEDTLS_MD_SHA256: *kind = digest::Kind::kSha256; return true;
    case MBEDTLS_MD_SHA384: *kind = digest::Kind::kSha384; return true;
    case MBEDTLS_MD_SHA512: *kind = digest::Kind::kSha512; return true;
    default: return false;
  }
}

}  // namespace qv::rsa
