/*
 * Turns an sc identifier into a cipher family and a mode, keys a context for them and runs data
 * through the shared mode engine. Setup comes first: it wipes the context, then stores the
 * direction, the IV and the key schedules. Update and Finish derive the block function and
 * pointers to the chaining state from that context on each call, so the state in it carries a
 * message from one call to the next. They must be given the same identifier as Setup, because the
 * context does not record it.
 */
#include "ops/sc_engine.h"

#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/symmetric/block_functions.h"
#include "crypto/symmetric/modes/mode_engine.h"

namespace qv::sc {
namespace {

enum class Family : uint8_t { kAes, kDes, kDes3, kSm4 };

struct Alg {
  Family family;
  mode::Kind mode;
};

// An identifier not listed is treated as SM4-CBC, so callers must pass a valid sc identifier.
Alg Describe(uint32_t alg) {
  switch (alg) {
    case QV_PF_CP_SC_AES_ECB: return {Family::kAes, mode::Kind::kEcb};
    case QV_PF_CP_SC_AES_CBC: return {Family::kAes, mode::Kind::kCbc};
    case QV_PF_CP_SC_AES_CTR: return {Family::kAes, mode::Kind::kCtr};
    case QV_PF_CP_SC_AES_CTS: return {Family::kAes, mode::Kind::kCts};
    case QV_PF_CP_SC_AES_XTS: return {Family::kAes, mode::Kind::kXts};
    case QV_PF_CP_SC_DES_ECB: return {Family::kDes, mode::Kind::kEcb};
    case QV_PF_CP_SC_DES_CBC: return {Family::kDes, mode::Kind::kCbc};
    case QV_PF_CP_SC_3DES_ECB: return {Family::kDes3, mode::Kind::kEcb};
    case QV_PF_CP_SC_3DES_CBC: return {Family::kDes3, mode::Kind::kCbc};
    case QV_PF_CP_SC_SM4_ECB: return {Family::kSm4, mode::Kind::kEcb};
    default: return {Family::kSm4, mode::Kind::kCbc};
  }
}

// Masked AES schedule: fresh context, fresh mask, then the key.
bool AesKey(qv_aes_context *ctx, const uint8_t *key, uint32_t keylen, bool encrypt) {
  // For XTS this sees half of the caller's key, so a 48-byte XTS key passes as two 24-byte ones.
  if (keylen != 16 && keylen != 24 && keylen != 32) return false;
  qv_aes_init(ctx);
  if (qv_aes_gen_mask_bytes(ctx) != 0) return false;
  const unsigned bits = keylen * 8;
  return (encrypt ? qv_aes_setkey_enc(ctx, key, bits) : qv_aes_setkey_dec(ctx, key, bits)) == 0;
}

void TakeIv(uint8_t *chain, const uint8_t *iv, uint32_t ivlen, uint32_t want) {
  // An IV that is null or of another length is not an error: the chain keeps the zeros Setup's
  // wipe left there.
  if (iv != nullptr && ivlen == want) memcpy(chain, iv, want);
}

// Big-endian increment of the whole 128-bit counter block.
void Increment(uint8_t counter[16]) {
  // Stops at the first byte that does not wrap: ..feff becomes ..ff00. All ff wraps round to zero.
  for (int i = 15; i >= 0; --i) {
    if (++counter[i] != 0) break;
  }
}

mode::Cipher CipherOf(qv_cp_sc_context *c, const Alg &a) {
  const bool enc = c->direction != 0;
  switch (a.family) {
    case Family::kAes: {
      // The schedule was set up for the start's direction; CTR always
      // encrypts.
      const bool encrypt_block = a.mode == mode::Kind::kCtr || enc;
      return {encrypt_block ? block::MaskedAesEncrypt : block::MaskedAesDecrypt, &c->key.aes[0],
              16};
    }
    case Family::kDes:
      return {enc ? block::DesEncrypt : block::DesDecrypt, &c->key.des, 8};
    case Family::kDes3:
      return {enc ? block::Des3Encrypt : block::Des3Decrypt, &c->key.des3, 8};
    case Family::kSm4:
      return {enc ? block::Sm4Encrypt : block::Sm4Decrypt, c->key.sm4, 16};
  }
  return {};
}

mode::Chain ChainOf(qv_cp_sc_context *c) {
  // These point into the context, so the mode engine advances the chain, keystream and position in
  // place.
  return {c->chain, c->keystream, &c->position, &c->xts};
}

int SetupAes(qv_cp_sc_context *c, const Alg &a, const uint8_t *key, uint32_t keylen,
             const uint8_t *iv, uint32_t ivlen, const uint32_t *ctr_offset) {
  TakeIv(c->chain, iv, ivlen, 16);
  switch (a.mode) {
    case mode::Kind::kCtr: {
      const uint32_t offset = ctr_offset != nullptr ? *ctr_offset : 0;
      if (offset >= 16 || !AesKey(&c->key.aes[0], key, keylen, true)) return QV_CP_FAILED;
      if (offset != 0) {
        // Starting inside a block needs that block's keystream now. The counter moves on
        // afterwards, so with offset 5 bytes 5 to 15 come from E(counter) and the next block from
        // E(counter + 1).
        qv_aes_encrypt(&c->key.aes[0], c->chain, c->keystream);
        Increment(c->chain);
        c->position = offset;
      }
      return QV_CP_OK;
    }
    case mode::Kind::kXts: {
      const uint32_t half = keylen / 2;
      // The first half keys the data cipher in the message's direction. The second keys the tweak,
      // which XTS encrypts in both directions.
      if (keylen % 2 != 0 || !AesKey(&c->key.aes[0], key, half, c->direction == 1) ||
          !AesKey(&c->key.aes[1], key + half, half, true)) {
        return QV_CP_FAILED;
      }
      xts128_init(&c->xts, c->chain, &c->key.aes[0], &c->key.aes[1], block::MaskedAesEncrypt);
      return QV_CP_OK;
    }
    default:
      return AesKey(&c->key.aes[0], key, keylen, c->direction == 1) ? QV_CP_OK : QV_CP_FAILED;
  }
}

}  // namespace

uint32_t BlockSize(uint32_t alg) {
  const Family f = Describe(alg).family;
  return f == Family::kDes || f == Family::kDes3 ? 8 : 16;
}

int Setup(qv_cp_sc_context *c, uint32_t alg, const uint8_t *key, uint32_t keylen,
          const uint8_t *iv, uint32_t ivlen, uint32_t direction, const uint32_t *ctr_offset) {
  // Any value but 1 would key AES for decryption while the update encrypts.
  if (key == nullptr || direction > 1) return QV_CP_FAILED;
  // Clears an earlier message's key and also provides the zero chain and position that the set-up
  // below relies on.
  SecureWipe(c, sizeof *c);
  c->direction = direction;
  const Alg a = Describe(alg);
  int rc = QV_CP_OK;
  switch (a.family) {
    case Family::kAes:
      rc = SetupAes(c, a, key, keylen, iv, ivlen, ctr_offset);
      break;
    case Family::kDes:
      TakeIv(c->chain, iv, ivlen, 8);
      rc = keylen == 8 && psDesInitKey(key, keylen, &c->key.des) == 0 ? QV_CP_OK : QV_CP_FAILED;
      break;
    case Family::kDes3:
      TakeIv(c->chain, iv, ivlen, 8);
      rc = psDes3InitKey(key, keylen, &c->key.des3) == 0 ? QV_CP_OK : QV_CP_FAILED;
      break;
    case Family::kSm4:
      TakeIv(c->chain, iv, ivlen, 16);
      rc = psSm4InitKey(key, static_cast<int>(keylen), c->key.sm4) == 0 ? QV_CP_OK
                                                                      : QV_CP_FAILED;
      break;
  }
  // A failure can come after part of the key is in place, such as the first XTS half, so the whole
  // context is cleared.
  if (rc != QV_CP_OK) SecureWipe(c, sizeof *c);
  return rc;
}

int Update(qv_cp_sc_context *c, uint32_t alg, const uint8_t *in, uint32_t inlen, uint8_t *out,
           uint32_t *outlen) {
  const uint32_t b = BlockSize(alg);
  // Everything is checked before any state moves, so a refused call can be repeated: 12 bytes for
  // DES fail on 12 % 8 = 4 and leave the chain as it was.
  if (outlen == nullptr || *outlen < inlen || inlen == 0 || inlen % b != 0 || in == nullptr ||
      out == nullptr) {
    return QV_CP_FAILED;
  }
  const Alg a = Describe(alg);
  mode::Blocks(a.mode, c->direction != 0, CipherOf(c, a), ChainOf(c), in, out, inlen);
  *outlen = inlen;
  return QV_CP_OK;
}

int Finish(qv_cp_sc_context *c, uint32_t alg, const uint8_t *in, uint32_t inlen, uint8_t *out,
           uint32_t *outlen) {
  const Alg a = Describe(alg);
  if (inlen == 0 || in == nullptr) {
    // XTS needs at least one full block in its last part, so ending without data is an error
    // there.
    if (a.mode == mode::Kind::kXts) return QV_CP_FAILED;
    // Nothing left: the length says so, else a caller takes its buffer's
    // old bytes for output.
    if (outlen != nullptr) *outlen = 0;
    return QV_CP_OK;
  }
  if (out == nullptr || outlen == nullptr || *outlen < inlen) return QV_CP_FAILED;
  // The mode's own length rule is applied here: CBC refuses a partial block, while CTR accepts
  // one. On refusal *outlen keeps the caller's capacity.
  if (!mode::Last(a.mode, c->direction != 0, CipherOf(c, a), ChainOf(c), in, out, inlen)) {
    return QV_CP_FAILED;
  }
  *outlen = inlen;
  return QV_CP_OK;
}

}  // namespace qv::sc
