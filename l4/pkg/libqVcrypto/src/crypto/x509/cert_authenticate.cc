// psX509AuthenticateCert: one certificate against its issuer (name, CA
// constraints, signature). Chains and path lengths are the caller's.
#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>

#include <string.h>

#include "crypto/x509/cert_record.h"

namespace {

// Compares the raw DER, so two names that read alike but are encoded with different string types
// do not match.
bool SameName(const mbedtls_x509_buf &a, const mbedtls_x509_buf &b) {
  return a.len == b.len && memcmp(a.p, b.p, a.len) == 0;
}

// The first failing check decides the code, and the costly signature check comes last.
int32_t Check(mbedtls_x509_crt *subject, mbedtls_x509_crt *issuer) {
  if (!SameName(subject->issuer_raw, issuer->subject_raw)) return PS_CERT_AUTH_FAIL_DN;
  // An issuer without the basicConstraints extension does not count as a CA.
  if (!(issuer->ext_types & MBEDTLS_X509_EXT_BASIC_CONSTRAINTS) || !issuer->ca_istrue)
    return PS_CERT_AUTH_FAIL_BC;
  // Key usage restricts the issuer only when the extension is present.
  if ((issuer->ext_types & MBEDTLS_X509_EXT_KEY_USAGE) &&
      !(issuer->key_usage & MBEDTLS_X509_KU_KEY_CERT_SIGN))
    return PS_CERT_AUTH_FAIL_EXTENSION;
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(subject->sig_md);
  if (md == nullptr) return PS_CERT_AUTH_FAIL;
  unsigned char hash[MBEDTLS_MD_MAX_SIZE];
  if (mbedtls_md(md, subject->tbs.p, subject->tbs.len, hash) != 0) return PS_CERT_AUTH_FAIL;
  // The hash covers the subject's signed part, while the key is the issuer's. sig_opts carries the
  // parameters of a PSS signature.
  int rc = mbedtls_pk_verify_ext(subject->sig_pk, subject->sig_opts, &issuer->pk, subject->sig_md, hash,
                                 mbedtls_md_get_size(md), subject->sig.p, subject->sig.len);
  // Lack of memory says nothing about the signature, so it gets its own code.
  if (rc == MBEDTLS_ERR_PK_ALLOC_FAILED) return PS_MEM_FAIL;
  return rc == 0 ? PS_SUCCESS : PS_CERT_AUTH_FAIL_SIG;
}

}  // namespace

extern "C" int32_t psX509AuthenticateCert(psPool_t *, psX509Cert_t *subjectCert,
                                          psX509Cert_t *issuerCert, psX509Cert_t **failedCert,
                                          void *, void *) {
  // Cleared before the argument checks, so the caller does not read a stale pointer after
  // PS_ARG_FAIL.
  if (failedCert != nullptr) *failedCert = nullptr;
  if (subjectCert == nullptr || issuerCert == nullptr || qv::ParsedOf(subjectCert) == nullptr ||
      qv::ParsedOf(issuerCert) == nullptr)
    return PS_ARG_FAIL;
  int32_t rc = Check(qv::ParsedOf(subjectCert), qv::ParsedOf(issuerCert));
  if (rc == PS_SUCCESS) {
    subjectCert->authStatus = PS_CERT_AUTH_PASS;
    return PS_SUCCESS;
  }
  // The record gets the general failure when memory ran out; only the return value tells the
  // cause.
  subjectCert->authStatus = rc == PS_MEM_FAIL ? PS_CERT_AUTH_FAIL : rc;
  if (failedCert != nullptr) *failedCert = subjectCert;
  return rc;
}
