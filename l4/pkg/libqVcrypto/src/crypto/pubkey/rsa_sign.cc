// PKCS#1 v1.5 signature of a digest with the RSA key record.
#include <mbedtls/md.h>

#include "crypto/pubkey/rsa_key_bridge.h"
#include "ps_pubkey.h"

extern "C" int privRsaEncryptSignedElement(psPool_t *, psRsaKey_t *key, const unsigned char *in,
                                           uint32_t inlen, unsigned char *out, uint32_t outlen,
                                           void *) {
  if (key == nullptr || in == nullptr || out == nullptr) return PS_ARG_FAIL;
  mbedtls_md_type_t md;
  // The length alone picks the hash named in the signature: any 32-byte input is signed as
  // SHA-256.
  switch (inlen) {
    case 20: md = MBEDTLS_MD_SHA1; break;
    case 32: md = MBEDTLS_MD_SHA256; break;
    case 48: md = MBEDTLS_MD_SHA384; break;
    default: return PS_UNSUPPORTED_FAIL;
  }
  qv::RsaContext rsa;
  if (qv::RsaKeyToContext(key, &rsa.ctx) != 0) return PS_FAILURE;
  // mbedtls_rsa_pkcs1_sign takes no output size and writes a full modulus length, 256 bytes for a
  // 2048-bit key, so the room is checked first.
  if (outlen < mbedtls_rsa_get_len(&rsa.ctx)) return PS_OUTPUT_LENGTH;
  // The generator only blinds the private operation; PKCS#1 v1.5 signatures stay deterministic.
  int rc = mbedtls_rsa_pkcs1_sign(&rsa.ctx, qv::LibraryRng, nullptr, MBEDTLS_RSA_PRIVATE, md,
                                  inlen, in, out);
  return rc == 0 ? PS_SUCCESS : PS_FAILURE;
}
