// Glue RSA encryption: RSAES-OAEP and RSAES-PKCS1-v1_5 (RFC 3447 7.1, 7.2),
// in either direction of the key.
#include <string.h>

#include <vector>

#include "core/secure_wipe.h"
#include "glue/rsa_glue_priv.h"

using qv::glue::KeyHash;

namespace {

// A block of the modulus length, wiped when it goes.
struct Block {
  std::vector<uint8_t> b;
  // The zero fill does real work: the encoders never write the leading 00, the zero run in DB or
  // the 00 that ends PKCS#1 v1.5 padding.
  explicit Block(size_t n) : b(n, 0) {}
  ~Block() { qv::SecureWipe(b.data(), b.size()); }
  uint8_t *data() { return b.data(); }
};

// RFC 3447 asks for at least 8 padding bytes in a PKCS#1 v1.5 block.
constexpr uint32_t kMinPadding = 8;

}  // namespace

extern "C" int matrixs_rsa_rsaes_oaep_encrypt(matrixs_rsa_key *key, uint32_t mode,
                                              const unsigned char *msg, uint32_t msglen,
                                              const unsigned char *label, uint32_t labellen,
                                              unsigned char *out, mbedtls_ctr_drbg_context *gen) {
  if (key == nullptr || out == nullptr || (msg == nullptr && msglen != 0) ||
      (label == nullptr && labellen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const KeyHash hash(&key->md);
  const uint32_t k = qv::glue::ModulusBytes(key), h = hash.size();
  // msglen is held to k before it enters the sum, so a huge length cannot wrap uint32_t and pass.
  // With k = 256 and h = 32 the longest message is 190 bytes.
  if (!hash.valid() || k == 0 || msglen > k || k < 2 * h + msglen + 2)
    return MATRIXS_ERR_RSA_BAD_INPUT;
  // EM = 00 || seed || DB, DB = lHash || zeros || 01 || msg.
  Block em(k);
  uint8_t *seed = em.data() + 1, *db = em.data() + 1 + h;
  const uint32_t dblen = k - h - 1;
  if (const int rc = qv::glue::RandomBytes(gen, seed, h); rc != 0) return rc;
  hash.Digest({{label, labellen}}, db);
  // With k = 256, h = 32 and a 10-byte message, dblen is 223: the 01 goes to db[212] and the
  // message fills db[213] to db[222].
  db[dblen - msglen - 1] = 0x01;
  if (msglen != 0) memcpy(db + dblen - msglen, msg, msglen);
  // DB is masked from the clear seed first, then the seed from the masked DB. Decryption has to
  // undo the two steps in reverse.
  qv::glue::Mgf1Mask(hash, db, dblen, seed, h);
  qv::glue::Mgf1Mask(hash, seed, h, db, dblen);
  return qv::glue::RsaOfMode(key, mode, em.data(), k, out, k);
}

// On entry *outlen is the capacity of out. It becomes the message length on success and is left
// alone on every error; out may be null if the message proves empty.
extern "C" int matrixs_rsa_rsaes_oaep_decrypt(matrixs_rsa_key *key, uint32_t mode,
                                              const unsigned char *in, uint32_t inlen,
                                              const unsigned char *label, uint32_t labellen,
                                              unsigned char *out, uint32_t *outlen) {
  if (key == nullptr || in == nullptr || outlen == nullptr || (label == nullptr && labellen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const KeyHash hash(&key->md);
  const uint32_t k = qv::glue::ModulusBytes(key), h = hash.size();
  // The lower bound on k makes dblen at least h + 1, so DB has room for lHash and the 01.
  if (!hash.valid() || k == 0 || inlen != k || k < 2 * h + 2) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  if (const int rc = qv::glue::RsaOfMode(key, mode, in, inlen, em.data(), k); rc != 0) return rc;
  uint8_t *seed = em.data() + 1, *db = em.data() + 1 + h;
  const uint32_t dblen = k - h - 1;
  // The seed comes back first because its mask is made from DB in its masked form, which the next
  // call overwrites.
  qv::glue::Mgf1Mask(hash, seed, h, db, dblen);
  qv::glue::Mgf1Mask(hash, db, dblen, seed, h);
  uint8_t lhash[qv::digest::kMaxSize];
  hash.Digest({{label, labellen}}, lhash);
  // Every check runs to the end, whatever failed first, so the time taken
  // does not tell where the block went wrong.
  uint8_t bad = em.data()[0] | qv::glue::Differs(db, lhash, h);
  uint32_t separator = 0;  // index of the 01 in DB, 0 while not found
  uint8_t in_zeros = 1;
  for (uint32_t i = h; i < dblen; ++i) {
    const uint8_t is_one = db[i] == 0x01, is_zero = db[i] == 0x00;
    if (in_zeros && is_one) separator = i;
    // Only a byte met before the 01 can be at fault here. Past it in_zeros is 0, so message bytes
    // may take any value.
    bad |= in_zeros & !is_zero & !is_one;
    in_zeros &= is_zero;
  }
  bad |= in_zeros;  // no 01 at all
  if (bad != 0) return MATRIXS_ERR_RSA_INVALID_PADDING;
  const uint32_t mlen = dblen - separator - 1;
  if (mlen > *outlen) return MATRIXS_ERR_RSA_OUTPUT_TOO_LARGE;
  if (mlen != 0) {
    if (out == nullptr) return MATRIXS_ERR_RSA_BAD_INPUT;
    memcpy(out, db + separator + 1, mlen);
  }
  *outlen = mlen;
  return 0;
}

extern "C" int matrixs_rsa_rsaes_pkcs1_v15_encrypt(matrixs_rsa_key *key, uint32_t mode,
                                                   const unsigned char *msg, uint32_t msglen,
                                                   unsigned char *out,
                                                   mbedtls_ctr_drbg_context *gen) {
  if (key == nullptr || out == nullptr || (msg == nullptr && msglen != 0))
    return MATRIXS_ERR_RSA_BAD_INPUT;
  const uint32_t k = qv::glue::ModulusBytes(key);
  // The 11 bytes are 00, the type, at least 8 of padding and the closing 00, so k = 256 carries up
  // to 245 message bytes.
  if (k == 0 || msglen > k || k < msglen + 11) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  uint8_t *ps = em.data() + 2;
  const uint32_t pslen = k - msglen - 3;
  if (mode == 1) {
    // Type 2: random non-zero padding for encryption with the public key.
    em.data()[1] = 0x02;
    if (const int rc = qv::glue::RandomBytes(gen, ps, pslen); rc != 0) return rc;
    // Decryption takes the first 00 after the type byte as the end of the padding, so no padding
    // byte may be zero.
    for (uint32_t i = 0; i < pslen; ++i) {
      if (ps[i] == 0) ps[i] = 0x01;
    }
  } else {
    // Type 1 under the private key.
    em.data()[1] = 0x01;
    memset(ps, 0xFF, pslen);
  }
  if (msglen != 0) memcpy(em.data() + k - msglen, msg, msglen);
  return qv::glue::RsaOfMode(key, mode, em.data(), k, out, k);
}

extern "C" int matrixs_rsa_rsaes_pkcs1_v15_decrypt(matrixs_rsa_key *key, uint32_t mode,
                                                   const unsigned char *in, uint32_t inlen,
                                                   unsigned char *out, uint32_t *outlen) {
  if (key == nullptr || in == nullptr || outlen == nullptr) return MATRIXS_ERR_RSA_BAD_INPUT;
  const uint32_t k = qv::glue::ModulusBytes(key);
  if (k == 0 || inlen != k || k < 11) return MATRIXS_ERR_RSA_BAD_INPUT;
  Block em(k);
  if (const int rc = qv::glue::RsaOfMode(key, mode, in, inlen, em.data(), k); rc != 0) return rc;
  // This mirrors encryption: a block made with mode 1 has type 2 and is opened with mode 2. Any
  // other mode here expects type 1.
  const bool type2 = mode == 2;
  const uint8_t *b = em.data();
  uint8_t bad = b[0] | static_cast<uint8_t>(b[1] ^ (type2 ? 0x02 : 0x01));
  uint32_t separator = 0;  // index of the 00 after the padding, 0 while not found
  for (uint32_t i = 2; i < k; ++i) {
    const uint8_t is_zero = b[i] == 0x00;
    // Only the first 00 counts; later ones belong to the message. Setting separator before the FF
    // test keeps that 00 from being judged as padding.
    if (separator == 0 && is_zero) separator = i;
    // Type 1 pads with FF only; type 2 with any non-zero byte.
    if (separator == 0 && !type2) bad |= static_cast<uint8_t>(b[i] ^ 0xFF);
  }
  // The padding length is separator - 2, which would wrap for 0, hence the earlier test. A
  // separator at 9 leaves 7 bytes and is refused; 10 is the lowest accepted.
  if (bad != 0 || separator == 0 || separator - 2 < kMinPadding)
    return MATRIXS_ERR_RSA_INVALID_PADDING;
  const uint32_t mlen = k - separator - 1;
  if (mlen > *outlen) return MATRIXS_ERR_RSA_OUTPUT_TOO_LARGE;
  if (mlen != 0) {
    if (out == nullptr) return MATRIXS_ERR_RSA_BAD_INPUT;
    memcpy(out, b + separator + 1, mlen);
  }
  *outlen = mlen;
  return 0;
}
