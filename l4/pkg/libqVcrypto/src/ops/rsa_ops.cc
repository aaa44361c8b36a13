// The RSA functions of the ac class: encryption, decryption with either key,
// PKCS#1 v1.5 and PSS signatures and their verification.
#include <mbedtls/md.h>
#include <string.h>

#include "core/handle_priv.h"
#include "core/secure_wipe.h"
#include "crypto/pubkey/rsa_exponent.h"
#include "crypto/pubkey/rsa_signature_block.h"
#include "ops/rsa_encoding.h"
#include "ops/rsa_key.h"

using qv::rsa::CrtParts;
using qv::rsa::Number;
using qv::rsa::Operation;

namespace {

// Results of the private decryption, passed through by the CRT form.
constexpr int kShortOutput = -9;
constexpr int kNotEncryption = -5;
// mbed TLS codes are negative, so taking this off as well puts them below -0x80000, clear of the
// small codes above.
constexpr int kMbedOffset = 0x80000;

// Relies on the numbering: the encryption identifiers come before the signature ones and the five
// OAEP variants, SHA-1 to SHA-512, end the range.
bool IsEncryption(uint32_t alg) { return alg <= QV_PF_CP_AC_RSAES_OAEP_SHA1 + 4; }
bool IsOaep(uint32_t alg) { return alg >= QV_PF_CP_AC_RSAES_OAEP_SHA1 && IsEncryption(alg); }
bool IsPkcs1Signature(uint32_t alg) {
  return alg >= QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 && alg < QV_PF_CP_AC_RSASSA_PSS_SHA1;
}
bool IsPss(uint32_t alg) {
  return alg >= QV_PF_CP_AC_RSASSA_PSS_SHA1 && alg < QV_PF_CP_AC_RSASSA_PSS_SHA1 + 5;
}

int CheckHandle(const qv_pf_cp_handle *h) { return qv_cp_check(h, QV_PF_CP_CLASS_AC); }

// mbed TLS takes the OAEP digest, for the label as well as MGF1, from the key's padding settings,
// so this has to run before each OAEP call.
void UseOaep(Operation &op, uint32_t alg) {
  mbedtls_rsa_set_padding(op.key(), MBEDTLS_RSA_PKCS_V21, qv::rsa::DigestOf(alg));
}

// The digest the signature identifier names must be whole in the caller's
// buffer: mbed TLS reads the digest's full length.
bool HashFits(uint32_t alg, uint32_t hashlen) {
  // An identifier without a digest maps to MBEDTLS_MD_NONE, for which mbed TLS has no info, and so
  // fails here. A hash buffer longer than the digest passes.
  const mbedtls_md_info_t *md = mbedtls_md_info_from_type(qv::rsa::DigestOf(alg));
  return md != nullptr && hashlen >= mbedtls_md_get_size(md);
}

// Shared first step of signing and verification: the identifier names a
// signature, its digest is whole in the hash, the key is complete. The
// digest's size, or 0 when any of these fails.
unsigned SignatureDigestSize(Operation &op, uint32_t alg, uint32_t hashlen, bool signing) {
  // The chain stops at the first failure, so Prepare runs only for a signature identifier with
  // enough hash bytes. Signing asks it just to check the modulus length, while verification also
  // has the key completed.
  if (!(IsPkcs1Signature(alg) || IsPss(alg)) || !HashFits(alg, hashlen) ||
      op.Prepare(signing) != 0) {
    return 0;
  }
  return mbedtls_md_get_size(mbedtls_md_info_from_type(qv::rsa::DigestOf(alg)));
}

// Public operation on a modulus-length block, the input right-aligned.
int RawPublic(Operation &op, const uint8_t *in, uint32_t inlen, uint8_t *out) {
  const uint32_t n = op.length();
  // Must come before the copy, as n - inlen would wrap round for a longer input.
  if (inlen > n) return MBEDTLS_ERR_RSA_BAD_INPUT_DATA;
  uint8_t block[MBEDTLS_MPI_MAX_SIZE] = {};
  // A short input counts as a number with leading zeros: 20 bytes under a 256-byte modulus are
  // copied to offset 236.
  memcpy(block + n - inlen, in, inlen);
  const int rc = mbedtls_rsa_public(op.key(), block, out);
  qv::SecureWipe(block, n);
  return rc;
}

// Encrypts one block with the public key. The result fills the whole modulus length whatever the
// message size, so *outlen must arrive at least that large. It is updated only on success.
int Encrypt(Operation &op, uint32_t alg, const uint8_t *in, uint32_t inlen, uint8_t *out,
            uint32_t *outlen) {
  if (outlen == nullptr || out == nullptr || *outlen < op.length() ||
      (in == nullptr && inlen != 0) || op.Prepare() != 0) {
    return QV_CP_RSA_FAILED;
  }
  int rc;
  if (alg == QV_PF_CP_AC_RSA_NOPAD) {
    rc = RawPublic(op, in, inlen, out);
  } else if (alg == QV_PF_CP_AC_RSAES_PKCS1_V15) {
    // mbed TLS refuses a message that leaves no room for 11 bytes of padding, so a 256-byte
    // modulus takes at most 245 bytes. That refusal ends as QV_CP_RSA_FAILED below.
    rc = mbedtls_rsa_rsaes_pkcs1_v15_encrypt(op.key(), Operation::Random, &op, MBEDTLS_RSA_PUBLIC,
                                             inlen, in, out);
  } else if (IsOaep(alg)) {
    UseOaep(op, alg);
    // The label is always empty.
    rc = mbedtls_rsa_rsaes_oaep_encrypt(op.key(), Operation::Random, &op, MBEDTLS_RSA_PUBLIC,
                                        nullptr, 0, inlen, in, out);
  } else {
    return QV_CP_RSA_FAILED;
  }
  if (rc != 0) return QV_CP_RSA_FAILED;
  *outlen = op.length();
  return QV_CP_OK;
}

// Decryption with either key (mode MBEDTLS_RSA_PUBLIC or _PRIVATE): 0, the
// codes above, or the mbed TLS code minus 0x80000.
int Decrypt(Operation &op, uint32_t alg, int mode, const uint8_t *in, uint32_t inlen,
            uint8_t *out, uint32_t *outlen) {
  // The order of these three checks is visible to callers of the CRT form, which gets the code
  // unchanged: a short output is reported ahead of a wrong input length, and that ahead of a wrong
  // identifier.
  if (outlen == nullptr || out == nullptr || *outlen < op.length()) return kShortOutput;
  if (in == nullptr || inlen != op.length()) return QV_CP_RSA_FAILED;
  if (!IsEncryption(alg)) return kNotEncryption;
  int rc = op.Prepare();
  // The raw operation hands back the full block and leaves this value alone. The two unpadding
  // calls replace it with the message length.
  size_t olen = op.length();
  if (rc == 0) {
    if (alg == QV_PF_CP_AC_RSA_NOPAD) {
      // The private operation takes the generator because mbed TLS blinds its input with a random
      // value. The public one has nothing to hide and needs none.
      rc = mode == MBEDTLS_RSA_PUBLIC
               ? mbedtls_rsa_public(op.key(), in, out)
               : mbedtls_rsa_private(op.key(), Operation::Random, &op, in, out);
    } else if (alg == QV_PF_CP_AC_RSAES_PKCS1_V15) {
      rc = mbedtls_rsa_rsaes_pkcs1_v15_decrypt(op.key(), Operation::Random, &op, mode, &olen, in,
                                               out, *outlen);
    } else {
      UseOaep(op, alg);
      rc = mbedtls_rsa_rsaes_oaep_decrypt(op.key(), Operation::Random, &op, mode, nullptr, 0,
                                          &olen, in, out, *outlen);
    }
  }
  // A failure of Prepare goes through the same offset: MBEDTLS_ERR_RSA_BAD_INPUT_DATA, -0x4080,
  // becomes -0x84080.
  if (rc != 0) return rc - kMbedOffset;
  *outlen = static_cast<uint32_t>(olen);
  return QV_CP_OK;
}

// Signs in two steps: the hash is padded into a local block, then PrivateOperation turns the block
// into the signature. Nothing before that last step touches sig, and *siglen changes only on
// success.
int Sign(Operation &op, uint32_t alg, const uint8_t *hash, uint32_t hashlen, uint8_t *sig,
         uint32_t *siglen) {
  if (sig == nullptr || hash == nullptr || siglen == nullptr || *siglen < op.length()) {
    return QV_CP_RSA_FAILED;
  }
  // Must come before the padding, since the Prepare inside it confirms that op.length() is the
  // modulus' own length.
  const unsigned size = SignatureDigestSize(op, alg, hashlen, true);
  if (size == 0) return QV_CP_RSA_FAILED;
  const mbedtls_md_type_t md = qv::rsa::DigestOf(alg);
  // mbed TLS pads (with the per-operation generator's salt for PSS) into the
  // block, the library's exponentiation signs it.
  qv::rsa::EncodingKey &enc = qv::rsa::EncodingKey::ForThisThread();
  uint8_t block[MBEDTLS_MPI_MAX_SIZE];
  int rc;
  if (IsPkcs1Signature(alg)) {
    // The encoding key is kept by the thread between calls, so Load has to fit it to this key,
    // padding and digest before get() is used.
    rc = enc.Load(op.key(), MBEDTLS_RSA_PKCS_V15, md);
    if (rc == 0)
      rc = mbedtls_rsa_rsassa_pkcs1_v15_sign(enc.get(), Operation::Random, &op,
                                             MBEDTLS_RSA_PUBLIC, md, size, hash, block);
  } else {
    // A salt as long as the digest: mbed TLS takes the longest salt up to
    // that length, which is that length when the modulus holds both.
    rc = op.length() < 2 * size + 2 ? MBEDTLS_ERR_RSA_BAD_INPUT_DATA
                                    : enc.Load(op.key(), MBEDTLS_RSA_PKCS_V21, md);
    // With SHA-512 the limit is 2 * 64 + 2 = 130 bytes, so a 128-byte modulus has been refused
    // above. SHA-384 needs 98 and fits.
    if (rc == 0)
      rc = mbedtls_rsa_rsassa_pss_sign(enc.get(), Operation::Random, &op, MBEDTLS_RSA_PUBLIC, md,
                                       size, hash, block);
  }
  // Runs only when the padding succeeded, so an unfinished block is never signed. CRT parts that
  // do not match the key fail here.
  if (rc == 0) rc = qv::rsa::PrivateOperation(op.key(), Operation::Random, &op, block, sig);
  qv::SecureWipe(block, sizeof block);
  if (rc != 0) return QV_CP_RSA_FAILED;
  *siglen = op.length();
  return QV_CP_OK;
}

}  // namespace

// Key loading problems give QV_CP_FAILED, those of the encryption itself QV_CP_RSA_FAILED. The
// unnamed pointer and length are ignored, so a label passed there has no effect on OAEP.
extern "C" int qv_pf_cp_ac_rsaenc(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                  const unsigned char *e, uint32_t elen, const unsigned char *,
                                  uint32_t, const unsigned char *in, uint32_t inlen,
                                  unsigned char *out, uint32_t *outlen) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Operation op;
  if (!op.LoadPublic({n, nlen}, {e, elen})) return QV_CP_FAILED;
  return Encrypt(op, h->alg, in, inlen, out, outlen);
}

extern "C" int qv_pf_cp_ac_rsadec_pub(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                      const unsigned char *e, uint32_t elen,
                                      const unsigned char *, uint32_t, const unsigned char *in,
                                      uint32_t inlen, unsigned char *out, uint32_t *outlen) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Operation op;
  if (!op.LoadPublic({n, nlen}, {e, elen})) return QV_CP_FAILED;
  return Decrypt(op, h->alg, MBEDTLS_RSA_PUBLIC, in, inlen, out, outlen) == QV_CP_OK
             ? QV_CP_OK
             : QV_CP_RSA_FAILED;
}

// Here d comes before e, whereas LoadPrivate and the CRT functions take e first. Both are byte
// pointers, so the compiler does not notice a swap.
extern "C" int qv_pf_cp_ac_rsadec(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                  const unsigned char *d, uint32_t dlen, const unsigned char *e,
                                  uint32_t elen, const unsigned char *, uint32_t,
                                  const unsigned char *in, uint32_t inlen, unsigned char *out,
                                  uint32_t *outlen) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Operation op;
  if (!op.LoadPrivate({n, nlen}, {e, elen}, {d, dlen}, nullptr)) return QV_CP_FAILED;
  return Decrypt(op, h->alg, MBEDTLS_RSA_PRIVATE, in, inlen, out, outlen) == QV_CP_OK
             ? QV_CP_OK
             : QV_CP_RSA_FAILED;
}

// Passes the code of Decrypt on as it is, unlike the two functions above, so a caller can tell a
// short output, a wrong identifier and an mbed TLS error apart. No D is given: Prepare derives it
// from the primes.
extern "C" int qv_pf_cp_ac_rsadec_crt(
    qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen, const unsigned char *e,
    uint32_t elen, const unsigned char *p, uint32_t plen, const unsigned char *q, uint32_t qlen,
    const unsigned char *dp, uint32_t dplen, const unsigned char *dq, uint32_t dqlen,
    const unsigned char *qinv, uint32_t qinvlen, const unsigned char *, uint32_t,
    const unsigned char *in, uint32_t inlen, unsigned char *out, uint32_t *outlen) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const CrtParts crt{{p, plen}, {q, qlen}, {dp, dplen}, {dq, dqlen}, {qinv, qinvlen}};
  Operation op;
  if (!op.LoadPrivate({n, nlen}, {e, elen}, {nullptr, 0}, &crt)) return QV_CP_FAILED;
  return Decrypt(op, h->alg, MBEDTLS_RSA_PRIVATE, in, inlen, out, outlen);
}

// The last argument is ignored, and the plain form passes 0 for it.
extern "C" int qv_pf_cp_ac_rsasig_ext(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                      const unsigned char *d, uint32_t dlen,
                                      const unsigned char *e, uint32_t elen,
                                      const unsigned char *hash, uint32_t hashlen,
                                      unsigned char *sig, uint32_t *siglen, uint32_t) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Operation op;
  if (!op.LoadPrivate({n, nlen}, {e, elen}, {d, dlen}, nullptr)) return QV_CP_FAILED;
  return Sign(op, h->alg, hash, hashlen, sig, siglen);
}

extern "C" int qv_pf_cp_ac_rsasig(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                  const unsigned char *d, uint32_t dlen, const unsigned char *e,
                                  uint32_t elen, const unsigned char *hash, uint32_t hashlen,
                                  unsigned char *sig, uint32_t *siglen) {
  return qv_pf_cp_ac_rsasig_ext(h, n, nlen, d, dlen, e, elen, hash, hashlen, sig, siglen, 0);
}

// D is not given and, unlike in CRT decryption, not derived either, as Sign prepares the key for
// signing only.
extern "C" int qv_pf_cp_ac_rsasig_crt_ext(
    qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen, const unsigned char *e,
    uint32_t elen, const unsigned char *p, uint32_t plen, const unsigned char *q, uint32_t qlen,
    const unsigned char *dp, uint32_t dplen, const unsigned char *dq, uint32_t dqlen,
    const unsigned char *qinv, uint32_t qinvlen, const unsigned char *hash, uint32_t hashlen,
    unsigned char *sig, uint32_t *siglen, uint32_t) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const CrtParts crt{{p, plen}, {q, qlen}, {dp, dplen}, {dq, dqlen}, {qinv, qinvlen}};
  Operation op;
  if (!op.LoadPrivate({n, nlen}, {e, elen}, {nullptr, 0}, &crt)) return QV_CP_FAILED;
  return Sign(op, h->alg, hash, hashlen, sig, siglen);
}

extern "C" int qv_pf_cp_ac_rsasig_crt(
    qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen, const unsigned char *e,
    uint32_t elen, const unsigned char *p, uint32_t plen, const unsigned char *q, uint32_t qlen,
    const unsigned char *dp, uint32_t dplen, const unsigned char *dq, uint32_t dqlen,
    const unsigned char *qinv, uint32_t qinvlen, const unsigned char *hash, uint32_t hashlen,
    unsigned char *sig, uint32_t *siglen) {
  return qv_pf_cp_ac_rsasig_crt_ext(h, n, nlen, e, elen, p, plen, q, qlen, dp, dplen, dq, dqlen,
                                    qinv, qinvlen, hash, hashlen, sig, siglen, 0);
}

extern "C" int qv_pf_cp_ac_rsavfy_ext(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                      const unsigned char *e, uint32_t elen,
                                      const unsigned char *hash, uint32_t hashlen,
                                      const unsigned char *sig, uint32_t siglen, uint32_t) {
  if (CheckHandle(h) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  Operation op;
  if (!op.LoadPublic({n, nlen}, {e, elen})) return QV_CP_FAILED;
  const uint32_t alg = h->alg;
  // The signature must have exactly the modulus length. One sent without its leading zero byte is
  // refused even though its value is the same.
  if (hash == nullptr || hashlen == 0 || sig == nullptr || siglen != op.length()) {
    return QV_CP_RSA_FAILED;
  }
  qv::digest::Kind kind;
  // op.length() may serve as the block size below only after this call, whose Prepare has matched
  // it to N.
  const unsigned size = SignatureDigestSize(op, alg, hashlen, false);
  if (size == 0 || !qv::rsa::DigestKindOf(alg, &kind)) return QV_CP_RSA_FAILED;
  // The library's exponentiation opens the signature (with the caller's n
  // and e, as loaded) and its block checks read it: PKCS#1 v1.5 exactly as
  // the digest's DigestInfo encodes, PSS with MGF1 of the same digest and
  // a salt of any length.
  uint8_t block[MBEDTLS_MPI_MAX_SIZE];
  if (qv::rsa::PublicExp(n, nlen, e, elen, sig, siglen, block, op.length()) != 0)
    return QV_CP_RSA_FAILED;
  // PSS needs the modulus size in bits: a 1025-bit N fills 129 bytes, but its encoded message has
  // 1024 bits and fits in 128.
  const qv::rsa::BlockVerdict verdict =
      IsPkcs1Signature(alg)
          ? qv::rsa::CheckPkcs1V15Block(block, op.length(), kind, hash)
          : qv::rsa::CheckPssBlock(block, op.length(), mbedtls_mpi_bitlen(&op.key()->N), kind,
                                   hash, size);
  return verdict == qv::rsa::BlockVerdict::kValid ? QV_CP_OK : QV_CP_RSA_FAILED;
}

extern "C" int qv_pf_cp_ac_rsavfy(qv_pf_cp_handle *h, const unsigned char *n, uint32_t nlen,
                                  const unsigned char *e, uint32_t elen, const unsigned char *hash,
                                  uint32_t hashlen, const unsigned char *sig, uint32_t siglen) {
  return qv_pf_cp_ac_rsavfy_ext(h, n, nlen, e, elen, hash, hashlen, sig, siglen, 0);
}
