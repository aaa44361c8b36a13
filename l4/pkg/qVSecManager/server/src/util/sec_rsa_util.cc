/*
 * Checks RSA signatures, encrypts with a public key and loads such a key from DER, leaving the RSA
 * arithmetic to a crypto service. parse_rsa_der_pubkey fills n and e of a record, rsa_verify_data
 * and rsa_enc_data read them, and rsa_key_destroy releases them once the record is no longer
 * needed. Each operation opens its own service handle, and the selector picks the algorithm as an
 * offset from a base constant.
 */
#include "sec_rsa_util.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ps_x509.h"
#include "qv_pf_cp.h"
#include "sec_digest_util.h"
#include "sec_log.h"

namespace {

constexpr const char *kModule = "sec_rsa_util";

// Declared before the open call, so that every return after it closes the handle.
struct Operation {
  qv_pf_cp_handle *h = nullptr;
  ~Operation() { qv_pf_cp_close(h); }
};

bool HasPublicKey(const sec_rsa_key *key) {
  return key != nullptr && key->n.data != nullptr && key->n.len != 0 && key->e.data != nullptr &&
         key->e.len != 0;
}

// Resetting the pointer and length makes a second call on the same part do nothing, so a record
// may be destroyed again after a failed parse.
void FreePart(sec_rsa_part *part) {
  if (part->data != nullptr) {
    memset(part->data, 0, part->len);
    free(part->data);
  }
  part->data = nullptr;
  part->len = 0;
}

// A big integer as a new big-endian byte string.
bool CopyPstm(const pstm_int &v, sec_rsa_part *out) {
  // A size of 0 is refused, while the exponent 65537 gives size 3 and the bytes 01 00 01. out must
  // come in empty, because its old pointer is overwritten without being freed.
  const int size = pstm_unsigned_bin_size(&v);
  if (size <= 0) return false;
  out->data = static_cast<uint8_t *>(malloc(size_t(size)));
  if (out->data == nullptr) return false;
  if (pstm_to_unsigned_bin(nullptr, &v, out->data) != PS_SUCCESS) {
    FreePart(out);
    return false;
  }
  out->len = uint32_t(size);
  return true;
}

}  // namespace

int rsa_key_destroy(sec_rsa_key *key) {
  if (key == nullptr) return -1;
  for (sec_rsa_part *part : {&key->n, &key->e, &key->d, &key->p, &key->q, &key->dp, &key->dq, &key->qinv})
    FreePart(part);
  return 0;
}

int rsa_verify_data(int selector, const sec_rsa_key *key, const uint8_t *data, uint32_t data_len,
                    const uint8_t *sig, uint32_t sig_len) {
  if (data == nullptr || sig == nullptr) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  if (!HasPublicKey(key)) {
    SEC_LOG_ERR(kModule, "rsa key is missing!");
    return -2;
  }
  // Digest selector of each signature selector (0-5 PKCS#1 v1.5 from MD5,
  // 6-10 PSS from SHA-1).
  static const int kDigest[] = {SEC_DIGEST_MD5,    SEC_DIGEST_SHA1,   SEC_DIGEST_SHA224, SEC_DIGEST_SHA256,
                                SEC_DIGEST_SHA384, SEC_DIGEST_SHA512, SEC_DIGEST_SHA1,   SEC_DIGEST_SHA224,
                                SEC_DIGEST_SHA256, SEC_DIGEST_SHA384, SEC_DIGEST_SHA512};
  // This check must come before kDigest[selector], whose last index is 10.
  if (selector < 0 || selector > 10) {
    SEC_LOG_ERR(kModule, "Signature verification algorithm is not supported, the current algorithm is %d.",
                selector);
    return -3;
  }
  // The largest digest in the table, SHA-512, takes all 64 bytes. digest_len goes in as that size
  // and is then handed on as the digest's length.
  uint8_t digest[64];
  uint32_t digest_len = sizeof digest;
  int rc = qv_digest(kDigest[selector], data, data_len, digest, &digest_len);
  if (rc != 0) return -9;
  Operation op;
  // The selector is also an offset here, so the algorithm constants must run consecutively in the
  // order of kDigest. Selector 8, for example, hashes with SHA-256 and opens the constant 8 above
  // the MD5 one.
  rc = qv_pf_cp_open(&op.h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + uint32_t(selector));
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Connection crypto service failed, err: %d.", rc);
    return -5;
  }
  rc = qv_pf_cp_ac_rsavfy(op.h, key->n.data, key->n.len, key->e.data, key->e.len, digest, digest_len, sig,
                          sig_len);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Signature verification failed, err: %d.", rc);
    return -9;
  }
  return 0;
}

int rsa_enc_data(int selector, const sec_rsa_key *key, const uint8_t *in, uint32_t in_len,
                 uint8_t *out, uint32_t *out_len) {
  if (in == nullptr || out == nullptr || out_len == nullptr) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  if (!HasPublicKey(key)) {
    SEC_LOG_ERR(kModule, "rsa key is missing!");
    return -2;
  }
  if (selector < 0 || selector > 6) {
    SEC_LOG_ERR(kModule, "encryption algorithm is not supported, the current algorithm is %d.", selector);
    return -3;
  }
  Operation op;
  // The encryption constants must likewise be consecutive: selector 0 opens QV_PF_CP_AC_RSA_NOPAD
  // itself and selector 6 the constant 6 above it.
  int rc = qv_pf_cp_open(&op.h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD + uint32_t(selector));
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Connection crypto service failed, err: %d.", rc);
    return -5;
  }
  rc = qv_pf_cp_ac_rsaenc(op.h, key->n.data, key->n.len, key->e.data, key->e.len, nullptr, 0, in, in_len, out,
                          out_len);
  if (rc != 0) {
    SEC_LOG_ERR(kModule, "Encrypted data failed, err: %d.", rc);
    return -6;
  }
  return 0;
}

int parse_rsa_der_pubkey(const uint8_t *der, uint32_t len, sec_rsa_key *key) {
  if (der == nullptr || len == 0 || key == nullptr || len > 0xFFFF) {
    SEC_LOG_ERR(kModule, "parse rsa pubkey failed,err:%d", -1);
    return -1;
  }
  const uint8_t *cursor = der, *value = nullptr;
  uint32_t remaining = len, tag = 0, value_len = 0;
  // 0x30 is the DER tag of a SEQUENCE, which wraps the whole SubjectPublicKeyInfo.
  if (der_read_element(&cursor, &remaining, &tag, &value_len, &value) != 0 || tag != 0x30) {
    SEC_LOG_ERR(kModule, "parse rsa pubkey failed,err:%d", -1);
    rsa_key_destroy(key);
    return -1;
  }
  // Step past the AlgorithmIdentifier; the BIT STRING behind it holds the key.
  const uint8_t *inner = value, *alg = nullptr;
  uint32_t inner_left = value_len, alg_tag = 0, alg_len = 0;
  if (der_read_element(&inner, &inner_left, &alg_tag, &alg_len, &alg) != 0 || alg_tag != 0x30) {
    SEC_LOG_ERR(kModule, "parse rsa pubkey failed,err:%d", -2);
    rsa_key_destroy(key);
    return -2;
  }
  // Zeroed at the start because psRsaClearKey runs on it even after a parse that failed.
  psRsaKey_t rsa{};
  const unsigned char *p = inner;
  int rc = getAsnRsaPubKey(nullptr, &p, psSize_t(inner_left), &rsa);
  if (rc == PS_SUCCESS && p != inner + inner_left) rc = PS_PARSE_FAIL;  // bytes after the key
  if (rc != PS_SUCCESS) {
    SEC_LOG_ERR(kModule, "parse rsa pubkey failed,err:%d", rc);
    psRsaClearKey(&rsa);
    rsa_key_destroy(key);
    return rc;
  }
  // If n is copied but e is not, rsa_key_destroy below frees n, so the caller is not left with
  // half a key.
  const bool copied = CopyPstm(rsa.N, &key->n) && CopyPstm(rsa.e, &key->e);
  // The copies have their own buffers, so the library's key can be released before the result is
  // checked.
  psRsaClearKey(&rsa);
  if (!copied) {
    SEC_LOG_ERR(kModule, "parse rsa pubkey failed,err:%d", -2);
    rsa_key_destroy(key);
    return -2;
  }
  return 0;
}
