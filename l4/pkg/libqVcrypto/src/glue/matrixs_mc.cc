// Glue MACs: HMAC over the glue digests, AES-CMAC, and CBC-MAC over the
// glue ciphers.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/digest/cbc_mac_feed.h"
#include "crypto/digest/hmac_engine.h"
#include "glue/glue_priv.h"

namespace {

// Indexed by the HMAC kind itself, so the order must follow the MATRIXS_HMAC_ values and every use
// must come after an IsHmac check.
constexpr uint32_t kDigestLengths[] = {16, 20, 28, 32, 48, 64};

bool IsHmac(uint32_t kind) { return kind <= MATRIXS_HMAC_SHA512; }
bool IsCbcMac(uint32_t kind) {
  return kind >= MATRIXS_AES_CBC_MAC && kind <= MATRIXS_3DES_CBC_MAC;
}

// The kMd5 start value only keeps k initialised; DigestOfLength knows each length in the table and
// replaces it.
qv::digest::Kind HmacDigest(const matrixs_mc_context *c) {
  qv::digest::Kind k = qv::digest::Kind::kMd5;
  qv::glue::DigestOfLength(kDigestLengths[c->kind], &k);
  return k;
}

// Ties the engine to storage inside the context. The State is rebuilt on each call, yet the
// running HMAC carries on because its data stays in c.
qv::hmac::State HmacState(matrixs_mc_context *c) {
  return {c->u.hmac.inner, c->u.hmac.outer, &c->u.hmac.block, &c->u.hmac.md.state};
}

uint32_t CbcBlock(const matrixs_mc_context *c) { return c->kind == MATRIXS_AES_CBC_MAC ? 16 : 8; }

// Stores pad without judging it; an unknown padding rule is refused only in CbcMacFinish.
int StartsCbcMac(matrixs_mc_context *c, const uint8_t *iv, uint32_t ivlen, uint8_t pad) {
  static constexpr uint32_t kCipher[] = {MATRIXS_AES_CBC, MATRIXS_DES_CBC, MATRIXS_3DES_CBC};
  auto &m = c->u.cbc;
  m.pad = pad;
  m.pending = 0;
  if (iv != nullptr && ivlen > 16) return MATRIXS_ERR_REFUSED;
  // A missing or short IV is filled up with zeros: 4 bytes given for AES are followed by 12 zero
  // bytes. The DES kinds pass on just the first 8 bytes of the block.
  uint8_t block[16] = {};
  if (iv != nullptr) memcpy(block, iv, ivlen);
  // kCipher is indexed by the distance from MATRIXS_AES_CBC_MAC, so its order must stay that of
  // the CBC-MAC kinds.
  int rc = matrixs_cp_setkey(&m.cp, kCipher[c->kind - MATRIXS_AES_CBC_MAC], c->key, c->keylen,
                             nullptr, 0);
  if (rc == 0) rc = matrixs_cp_starts(&m.cp, block, CbcBlock(c));
  return rc < 0 ? rc : 0;
}

int CbcMacFinish(matrixs_mc_context *c, uint8_t *out, uint32_t *outlen) {
  auto &m = c->u.cbc;
  const uint32_t b = CbcBlock(c);
  if (m.pad == 0) {
    if (m.pending != 0) return MATRIXS_ERR_REFUSED;  // the message must be whole blocks
    // The MAC is the last ciphertext block, which the cipher keeps as its chaining value.
    memcpy(out, m.cp.chain, b);
  } else if (m.pad == 1) {
    // Each added byte holds the number of bytes added: with 5 bytes pending and AES, eleven bytes
    // of value 11. A message of whole blocks has nothing pending and gets a full extra block of
    // 16s.
    memset(m.block + m.pending, static_cast<int>(b - m.pending), b - m.pending);
    uint32_t n = b;
    if (const int rc = matrixs_cp_finish(&m.cp, 0, m.block, b, out, &n); rc != 0) return rc;
    m.pending = 0;
  } else {
    return MATRIXS_ERR_REFUSED;  // no other padding rule exists
  }
  if (outlen != nullptr) *outlen = b;
  return 0;
}

}  // namespace

extern "C" int matrixs_mc_setkey(matrixs_mc_context *c, uint32_t kind, const unsigned char *key,
                                 uint32_t keylen) {
  return qv::glue::StoreKey(c, kind, key, keylen);
}

// HMAC ignores iv and pad, and CMAC ignores pad. The key comes from the context, so one setkey
// serves several messages.
extern "C" int matrixs_mc_starts(matrixs_mc_context *c, const unsigned char *iv, uint32_t ivlen,
                                 uint8_t pad) {
  if (c == nullptr) return -1;
  if (IsHmac(c->kind)) {
    // The digest record takes a length as its kind, so HMAC-SHA-256 stores 32 here and not its MAC
    // kind.
    c->u.hmac.md.kind = kDigestLengths[c->kind];
    qv::hmac::Start(HmacDigest(c), HmacState(c), c->key, c->keylen);
    return 0;
  }
  if (c->kind == MATRIXS_AES_CMAC) {
    return iv != nullptr && ivlen != 0 ? psCmacAesInit2(&c->u.cmac, c->key, c->keylen, iv, ivlen)
                                       : psCmacAesInit(&c->u.cmac, c->key, c->keylen);
  }
  if (IsCbcMac(c->kind)) return StartsCbcMac(c, iv, ivlen, pad);
  return -1;
}

extern "C" int matrixs_mc_update(matrixs_mc_context *c, const unsigned char *data, uint32_t len) {
  if (c == nullptr || !(IsHmac(c->kind) || c->kind == MATRIXS_AES_CMAC || IsCbcMac(c->kind))) {
    return -1;
  }
  if (data == nullptr && len != 0) return MATRIXS_ERR_REFUSED;
  if (IsHmac(c->kind)) {
    qv::hmac::Update(HmacDigest(c), HmacState(c), data, len);
    return 0;
  }
  if (c->kind == MATRIXS_AES_CMAC) return psCmacAesUpdate(&c->u.cmac, data, len);
  auto &m = c->u.cbc;
  uint8_t scratch[256];  // the ciphertext itself is not kept
  const int rc =
      qv::CbcMacFeed(m.block, &m.pending, CbcBlock(c), data, len, [&](const uint8_t *in, uint32_t n) {
        // 256 is a multiple of 8 and of 16, so the cuts fall between blocks: 608 bytes go as 256,
        // 256 and 96.
        for (uint32_t off = 0; off < n; off += sizeof scratch) {
          // piece is also the in-out output length of the update, so off advances by the fixed
          // size and not by piece.
          uint32_t piece = n - off < sizeof scratch ? n - off : sizeof scratch;
          if (const int r = matrixs_cp_update(&m.cp, 0, in + off, piece, scratch, &piece); r != 0) {
            return r;
          }
        }
        return 0;
      });
  // The scratch holds chaining values of the MAC, so it is wiped on failure too; that is why rc is
  // kept first.
  qv::SecureWipe(scratch, sizeof scratch);
  return rc;
}

// outlen is written but never read as a capacity: out must have room for the whole MAC, up to 64
// bytes for HMAC-SHA-512.
extern "C" int matrixs_mc_finish(matrixs_mc_context *c, unsigned char *out, uint32_t *outlen) {
  if (c == nullptr) return -1;
  if (out == nullptr) return MATRIXS_ERR_REFUSED;
  if (IsHmac(c->kind)) {
    qv::hmac::Finish(HmacDigest(c), HmacState(c), out);
    if (outlen != nullptr) *outlen = kDigestLengths[c->kind];
    return 0;
  }
  if (c->kind == MATRIXS_AES_CMAC) {
    uint32_t n = 0;
    const int rc = psCmacAesFinal(&c->u.cmac, out, &n);
    if (outlen != nullptr) *outlen = n;
    return rc;
  }
  if (IsCbcMac(c->kind)) return CbcMacFinish(c, out, outlen);
  return -1;
}
