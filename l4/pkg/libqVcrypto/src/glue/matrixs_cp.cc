// Glue ciphers: plain AES, DES and 3DES on the shared mode engine.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/symmetric/block_functions.h"
#include "crypto/symmetric/cbc_blocks.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "crypto/symmetric/modes/mode_engine.h"
#include "glue/glue_priv.h"

namespace {

// What a glue kind number means to the mode engine. The other fields count only when known is
// true.
struct Kind {
  bool known;
  bool aes;
  bool triple;  // 3DES (when not AES)
  qv::mode::Kind mode;
};

Kind Describe(uint32_t kind) {
  using M = qv::mode::Kind;
  switch (kind) {
    case MATRIXS_AES_ECB: return {true, true, false, M::kEcb};
    case MATRIXS_AES_CBC: return {true, true, false, M::kCbc};
    case MATRIXS_AES_CTR: return {true, true, false, M::kCtr};
    case MATRIXS_AES_CTS: return {true, true, false, M::kCts};
    case MATRIXS_AES_XTS: return {true, true, false, M::kXts};
    case MATRIXS_DES_ECB: return {true, false, false, M::kEcb};
    case MATRIXS_DES_CBC: return {true, false, false, M::kCbc};
    case MATRIXS_3DES_ECB: return {true, false, true, M::kEcb};
    case MATRIXS_3DES_CBC: return {true, false, true, M::kCbc};
    // The mode here is a filler; callers must test known before using the rest.
    default: return {false, false, false, M::kEcb};
  }
}

qv::mode::Cipher CipherOf(matrixs_cp_context *c, const Kind &k, bool encrypt) {
  if (k.aes) {
    // CTR makes its keystream with the forward cipher in both directions, so decrypting also takes
    // the encrypt block. The other modes need the inverse cipher to decrypt.
    const bool enc_block = encrypt || k.mode == qv::mode::Kind::kCtr;
    return {enc_block ? qv::block::AesEncrypt : qv::block::AesDecrypt, &c->schedule.aes, 16,
            qv::aes::AesCtr32Blocks, qv::aes::AesCbcDecryptBlocks};
  }
  if (k.triple) {
    // The DES entries name only a block function, schedule and block size; the bulk CTR and CBC
    // routines are AES code.
    return {encrypt ? qv::block::Des3Encrypt : qv::block::Des3Decrypt, &c->schedule.des3, 8};
  }
  return {encrypt ? qv::block::DesEncrypt : qv::block::DesDecrypt, &c->schedule.des, 8};
}

// Hands the engine pointers into the context, so the chaining value and the CTR position carry
// over from one update to the next.
qv::mode::Chain ChainOf(matrixs_cp_context *c) {
  return {c->chain, c->extra.ctr.keystream, &c->extra.ctr.position, &c->xts};
}

int StartsAes(matrixs_cp_context *c, const Kind &k, const uint8_t *iv, uint32_t ivlen) {
  memset(c->chain, 0, sizeof c->chain);
  if (iv != nullptr && ivlen == 16) memcpy(c->chain, iv, 16);
  if (psAesInitKey(c->key, c->keylen, &c->schedule.aes) != PS_SUCCESS) return MATRIXS_ERR_REFUSED;
  if (k.mode == qv::mode::Kind::kCtr) {
    // Drops keystream left over from an earlier message; otherwise the new one could begin in the
    // middle of an old block.
    memset(&c->extra.ctr, 0, sizeof c->extra.ctr);
  } else if (k.mode == qv::mode::Kind::kXts) {
    // XTS works with two schedules: the first key ciphers the data, the second the tweak.
    if (psAesInitKey(c->key2, c->key2len, &c->extra.tweak) != PS_SUCCESS) {
      return MATRIXS_ERR_REFUSED;
    }
    // The tweak is encrypted whichever way the data goes, so the encrypt block is right for
    // decryption as well. The chain holds the iv by now and must be filled before this call.
    xts128_init(&c->xts, c->chain, &c->schedule.aes, &c->extra.tweak, qv::block::AesEncrypt);
  }
  return 0;
}

// Shared checks of update and finish; 0 when the call may cipher.
int CheckCall(matrixs_cp_context *c, uint32_t mode, const uint8_t *in, uint32_t inlen,
              const uint8_t *out, const uint32_t *outlen, Kind *k) {
  // The kind is looked up afresh on each call, so a context whose stored kind is not in the table
  // is turned away before its schedule is used.
  if (c == nullptr) return -1;
  *k = Describe(c->kind);
  if (!k->known) return -1;
  // Any mode but 0 and 1 would leave the output unciphered.
  if (mode > 1 || in == nullptr || out == nullptr || outlen == nullptr || *outlen < inlen) {
    return MATRIXS_ERR_REFUSED;
  }
  return 0;
}

}  // namespace

extern "C" int matrixs_cp_setkey(matrixs_cp_context *c, uint32_t kind, const unsigned char *key,
                                 uint32_t keylen, const unsigned char *key2, uint32_t key2len) {
  // Checked before StoreKey wipes the context, so a second key that is too long leaves the old
  // keys in place.
  if (key2 != nullptr && key2len > MATRIXS_MAX_KEY) return MATRIXS_ERR_REFUSED;
  if (const int rc = qv::glue::StoreKey(c, kind, key, keylen); rc != 0) return rc;
  // Copied only after StoreKey, whose wipe would otherwise erase it.
  if (key2 != nullptr) {
    c->key2len = key2len;
    memcpy(c->key2, key2, key2len);
  }
  return 0;
}

extern "C" int matrixs_cp_starts(matrixs_cp_context *c, const unsigned char *iv, uint32_t ivlen) {
  if (c == nullptr) return -1;
  const Kind k = Describe(c->kind);
  if (!k.known) return -1;
  if (k.aes) return StartsAes(c, k, iv, ivlen);
  // A null iv is accepted, as ECB needs none, and leaves the chain as it stands. A given one must
  // be exactly one 8-byte block.
  if (iv != nullptr) {
    if (ivlen != 8) return MATRIXS_ERR_REFUSED;
    memcpy(c->chain, iv, 8);
  }
  const int32_t rc = k.triple ? psDes3InitKey(c->key, c->keylen, &c->schedule.des3)
                              : psDesInitKey(c->key, c->keylen, &c->schedule.des);
  return rc == PS_SUCCESS ? 0 : MATRIXS_ERR_REFUSED;
}

extern "C" int matrixs_cp_update(matrixs_cp_context *c, uint32_t mode, const unsigned char *in,
                                 uint32_t inlen, unsigned char *out, uint32_t *outlen) {
  Kind k;
  if (const int rc = CheckCall(c, mode, in, inlen, out, outlen, &k); rc != 0) return rc;
  const qv::mode::Cipher cipher = CipherOf(c, k, mode == 0);
  // Whole blocks only, in CTR too: 24 bytes pass for DES and 3DES, with blocks of 8, but are
  // refused for AES, with blocks of 16.
  if (inlen % cipher.size != 0) return MATRIXS_ERR_REFUSED;
  qv::mode::Blocks(k.mode, mode == 0, cipher, ChainOf(c), in, out, inlen);
  *outlen = inlen;
  return 0;
}

extern "C" int matrixs_cp_finish(matrixs_cp_context *c, uint32_t mode, const unsigned char *in,
                                 uint32_t inlen, unsigned char *out, uint32_t *outlen) {
  Kind k;
  if (const int rc = CheckCall(c, mode, in, inlen, out, outlen, &k); rc != 0) return rc;
  // An empty last part skips the engine and simply ends an ECB, CBC or CTR message. The buffers
  // must still be non-null, since CheckCall tests them whatever the length.
  if (inlen > 0 &&
      !qv::mode::Last(k.mode, mode == 0, CipherOf(c, k, mode == 0), ChainOf(c), in, out, inlen)) {
    return MATRIXS_ERR_REFUSED;
  }
  // Ciphertext stealing reworks the end of the data, so these modes must be given some data in the
  // finish; a caller cannot pass it all to update.
  if (inlen == 0 && (k.mode == qv::mode::Kind::kCts || k.mode == qv::mode::Kind::kXts)) {
    return MATRIXS_ERR_REFUSED;
  }
  *outlen = inlen;
  return 0;
}
