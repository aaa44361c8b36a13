// The mc class (message authentication codes) of the operation interface:
// HMAC over the md digests, and CMAC and CBC-MAC over the sc ciphers.
#include <string.h>

#include "core/secure_wipe.h"
#include "crypto/digest/cbc_mac_feed.h"
#include "crypto/digest/hmac_engine.h"
#include "ops/sc_engine.h"

namespace {

// Selects the computation; start, update and finish each derive it again from the handle's
// algorithm.
enum class Family : uint8_t { kHmac, kCmac, kCbcMac };

// Depends on the numeric order of the identifiers: HMAC first, then CMAC, then CBC-MAC. Whatever
// lies above the last CMAC identifier counts as CBC-MAC, so a new identifier must be placed in its
// family's range.
Family FamilyOf(uint32_t alg) {
  if (alg <= QV_PF_CP_MC_HMAC_SM3) return Family::kHmac;
  return alg <= QV_PF_CP_MC_3DES_CMAC ? Family::kCmac : Family::kCbcMac;
}

// Valid only for HMAC identifiers, and needs qv::digest::Kind to keep their order: HMAC_MD5
// becomes 0, the next one 1.
qv::digest::Kind DigestOf(uint32_t alg) {
  return static_cast<qv::digest::Kind>(alg - QV_PF_CP_MC_HMAC_MD5);
}

// The sc algorithm a block-cipher MAC runs on.
uint32_t CipherOf(uint32_t alg) {
  // CMAC takes the ECB form because CmacChain does the chaining itself; CBC-MAC takes the CBC form
  // and leaves the chaining to the cipher.
  switch (alg) {
    case QV_PF_CP_MC_AES_CMAC: return QV_PF_CP_SC_AES_ECB;
    case QV_PF_CP_MC_DES_CMAC: return QV_PF_CP_SC_DES_ECB;
    case QV_PF_CP_MC_3DES_CMAC: return QV_PF_CP_SC_3DES_ECB;
    case QV_PF_CP_MC_AES_CBC_MAC: return QV_PF_CP_SC_AES_CBC;
    case QV_PF_CP_MC_DES_CBC_MAC: return QV_PF_CP_SC_DES_CBC;
    default: return QV_PF_CP_SC_3DES_CBC;
  }
}

// Refers to storage inside the handle's context, which is how the running state lasts from start
// through the updates to finish.
qv::hmac::State HmacState(qv_cp_mc_context *c) {
  return {c->hmac.inner, c->hmac.outer, &c->hmac.block, &c->hmac.digest};
}

// Enciphers b bytes in place through the sc update (ECB or CBC).
int EncipherBlocks(qv_pf_cp_handle *h, uint8_t *scratch, const uint8_t *in, uint32_t len) {
  // Goes in as the room in scratch; the count that comes back is dropped. The input and scratch
  // may be the same buffer, as in CmacChain.
  uint32_t n = len;
  return qv::sc::Update(&h->ctx.mc.bc.sc, CipherOf(h->alg), in, len, scratch, &n);
}

// CMAC running value = E(block XOR running value); ECB keeps it in the sc
// chaining block.
int CmacChain(qv_pf_cp_handle *h, const uint8_t *block, uint32_t b) {
  // With a running value of zero, the first block is enciphered as it is.
  uint8_t *running = h->ctx.mc.bc.sc.chain;
  for (uint32_t i = 0; i < b; ++i) running[i] ^= block[i];
  return EncipherBlocks(h, running, running, b);
}

// Doubles a block as a big-endian number: shift left one bit, and if a bit falls off the top, XOR
// the constant into the last byte. For b = 16, a block of 0x80 followed by zeros becomes fifteen
// zeros and 0x87.
void Subkey(const uint8_t *in, uint8_t *out, uint32_t b) {
  const uint8_t rb = b == 16 ? 0x87 : 0x1B;
  const uint8_t carry = in[0] & 0x80;
  for (uint32_t i = 0; i < b; ++i) {
    out[i] = static_cast<uint8_t>(in[i] << 1 | (i + 1 < b ? in[i + 1] >> 7 : 0));
  }
  if (carry) out[b - 1] ^= rb;
}

// Sets up the cipher key and, for CMAC, derives the two subkeys that CmacFinish mixes into the
// last block.
int StartBlockMac(qv_pf_cp_handle *h, const uint8_t *key, uint32_t keylen, const uint8_t *iv,
                  uint32_t ivlen) {
  auto &bc = h->ctx.mc.bc;
  bc.pending = 0;
  memset(bc.block, 0, sizeof bc.block);
  const uint32_t cipher = CipherOf(h->alg);
  const bool cbc_mac = FamilyOf(h->alg) == Family::kCbcMac;
  // CMAC's running value is the chaining block and starts at zero: its ECB
  // key set-up takes no IV.
  if (qv::sc::Setup(&bc.sc, cipher, key, keylen, cbc_mac ? iv : nullptr, cbc_mac ? ivlen : 0, 1,
                    nullptr) != QV_CP_OK) {
    return QV_CP_FAILED;
  }
  // CBC-MAC uses no subkeys, so the keyed cipher is all it needs.
  if (cbc_mac) return QV_CP_OK;
  const uint32_t b = qv::sc::BlockSize(cipher);
  uint8_t l[16] = {};
  // The buffer is all zero here, so this yields the encryption of the zero block, from which k1
  // and then k2 are doubled.
  if (EncipherBlocks(h, l, l, b) != QV_CP_OK) return QV_CP_FAILED;
  Subkey(l, bc.k1, b);
  Subkey(bc.k1, bc.k2, b);
  qv::SecureWipe(l, sizeof l);
  return QV_CP_OK;
}

// Keeps back up to a whole block, since only finish knows which block is last. With b = 16, an
// update of 32 bytes chains 16 and holds 16; one more byte then chains the held block and leaves
// pending at 1.
int CmacUpdate(qv_pf_cp_handle *h, const uint8_t *data, uint32_t len, uint32_t b) {
  auto &bc = h->ctx.mc.bc;
  if (bc.pending > 0) {
    // Zero when a full block is already held; the data left over then shows that this block was
    // not the last.
    const uint32_t take = len < b - bc.pending ? len : b - bc.pending;
    memcpy(bc.block + bc.pending, data, take);
    bc.pending += take;
    data += take;
    len -= take;
    // Even a block just filled stays unchained here, as it may end the message.
    if (len == 0) return QV_CP_OK;
    if (CmacChain(h, bc.block, b) != QV_CP_OK) return QV_CP_FAILED;
  }
  // The last block of the message always waits for finish.
  for (; len > b; data += b, len -= b) {
    if (CmacChain(h, data, b) != QV_CP_OK) return QV_CP_FAILED;
  }
  memcpy(bc.block, data, len);
  bc.pending = len;
  return QV_CP_OK;
}

// A full last block is XORed with k1; a shorter one is padded and XORed with k2. An empty message
// takes the second way with pending at 0.
int CmacFinish(qv_pf_cp_handle *h, uint8_t *out, uint32_t b) {
  auto &bc = h->ctx.mc.bc;
  uint8_t x[16];
  for (uint32_t i = 0; i < b; ++i) {
    if (bc.pending == b) {
      x[i] = bc.block[i] ^ bc.k1[i];
    } else {
      // With 3 bytes pending, bytes 0 to 2 are data, byte 3 is 0x80 and the rest are zero.
      const uint8_t m = i < bc.pending ? bc.block[i] : i == bc.pending ? 0x80 : 0;
      x[i] = m ^ bc.k2[i];
    }
  }
  const int rc = CmacChain(h, x, b);
  qv::SecureWipe(x, sizeof x);
  if (rc != QV_CP_OK) return QV_CP_FAILED;
  memcpy(out, bc.sc.chain, b);
  return QV_CP_OK;
}

// The MAC is the last ciphertext block: without padding it is already in the chaining block, with
// padding one more block must be enciphered.
int CbcMacFinish(qv_pf_cp_handle *h, uint8_t *out, uint32_t b, uint32_t pad) {
  auto &bc = h->ctx.mc.bc;
  if (pad == 0) {
    if (bc.pending != 0) return QV_CP_FAILED;  // the message must be whole blocks
    memcpy(out, bc.sc.chain, b);
    return QV_CP_OK;
  }
  if (pad != 1) return QV_CP_FAILED;  // no other padding rule exists
  // Each added byte holds the number added: 13 pending bytes of 16 get three bytes of 0x03, and
  // none pending gives a whole block of 0x10.
  memset(bc.block + bc.pending, static_cast<int>(b - bc.pending), b - bc.pending);
  uint32_t n = b;
  if (qv::sc::Finish(&bc.sc, CipherOf(h->alg), bc.block, b, out, &n) != QV_CP_OK) {
    return QV_CP_FAILED;
  }
  bc.pending = 0;
  return QV_CP_OK;
}

}  // namespace

extern "C" int qv_pf_cp_mc_start(qv_pf_cp_handle *h, const unsigned char *key, uint32_t keylen,
                                 const unsigned char *iv, uint32_t ivlen) {
  if (qv_cp_check(h, QV_PF_CP_CLASS_MC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  // Idle until set-up succeeds, so a failed start does not leave the previous message running on a
  // wiped context.
  h->state = QV_CP_IDLE;
  qv::SecureWipe(&h->ctx.mc, sizeof h->ctx.mc);
  int rc;
  if (FamilyOf(h->alg) == Family::kHmac) {
    // HMAC checks its key here; for the block ciphers the result of qv::sc::Setup decides.
    rc = key == nullptr || keylen == 0 ? QV_CP_FAILED : QV_CP_OK;
    if (rc == QV_CP_OK) qv::hmac::Start(DigestOf(h->alg), HmacState(&h->ctx.mc), key, keylen);
  } else {
    rc = StartBlockMac(h, key, keylen, iv, ivlen);
  }
  if (rc == QV_CP_OK) h->state = QV_CP_STARTED;
  return rc;
}

extern "C" int qv_pf_cp_mc_update(qv_pf_cp_handle *h, const unsigned char *data, uint32_t len) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_MC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  // A null pointer is refused even when len is 0.
  if (data == nullptr) return QV_CP_FAILED;
  switch (FamilyOf(h->alg)) {
    case Family::kHmac:
      qv::hmac::Update(DigestOf(h->alg), HmacState(&h->ctx.mc), data, len);
      return QV_CP_OK;
    case Family::kCmac:
      return CmacUpdate(h, data, len, qv::sc::BlockSize(CipherOf(h->alg)));
    case Family::kCbcMac: {
      auto &bc = h->ctx.mc.bc;
      const uint32_t b = qv::sc::BlockSize(CipherOf(h->alg));
      uint8_t scratch[256];  // the ciphertext itself is not kept
      // The partial block and its count live in the context, so pieces of any length can follow
      // each other across calls.
      const int rc = qv::CbcMacFeed(bc.block, &bc.pending, b, data, len,
                                    [&](const uint8_t *in, uint32_t n) {
                                      // Longer runs are cut to the scratch size: 600 bytes go as
                                      // 256, 256 and 88. As 256 is a multiple of both 8 and 16,
                                      // the cuts fall between blocks.
                                      for (uint32_t off = 0; off < n; off += sizeof scratch) {
                                        const uint32_t piece =
                                            n - off < sizeof scratch ? n - off : sizeof scratch;
                                        if (EncipherBlocks(h, scratch, in + off, piece) != 0) {
                                          return QV_CP_FAILED;
                                        }
                                      }
                                      return QV_CP_OK;
                                    });
      // The result is held in rc so that the wipe also runs after a failure.
      qv::SecureWipe(scratch, sizeof scratch);
      return rc;
    }
  }
  return QV_CP_FAILED;
}

// Only CBC-MAC reads pad; HMAC and CMAC ignore it. The full MAC is written, never a truncated one,
// so a shorter buffer is refused.
extern "C" int qv_pf_cp_mc_finish_ext(qv_pf_cp_handle *h, unsigned char *out, uint32_t *outlen,
                                      uint32_t pad) {
  if (qv_cp_check_started(h, QV_PF_CP_CLASS_MC) != QV_CP_OK) return QV_CP_BAD_HANDLE;
  const Family f = FamilyOf(h->alg);
  const uint32_t size = f == Family::kHmac
                            ? static_cast<uint32_t>(qv::digest::Size(DigestOf(h->alg)))
                            : qv::sc::BlockSize(CipherOf(h->alg));
  // Checked before anything is consumed, so the caller can retry.
  if (out == nullptr || outlen == nullptr || *outlen < size) return QV_CP_FAILED;
  int rc = QV_CP_OK;
  switch (f) {
    case Family::kHmac:
      qv::hmac::Finish(DigestOf(h->alg), HmacState(&h->ctx.mc), out);
      break;
    case Family::kCmac:
      rc = CmacFinish(h, out, size);
      break;
    case Family::kCbcMac:
      rc = CbcMacFinish(h, out, size, pad);
      break;
  }
  // A failure leaves the handle started and *outlen unchanged. A CBC-MAC refused for a partial
  // block with pad 0 can thus still take more data or be finished with pad 1.
  if (rc != QV_CP_OK) return rc;
  *outlen = size;
  h->state = QV_CP_IDLE;
  return QV_CP_OK;
}

// Uses no padding, so a CBC-MAC message must consist of whole blocks here.
extern "C" int qv_pf_cp_mc_finish(qv_pf_cp_handle *h, unsigned char *out, uint32_t *outlen) {
  return qv_pf_cp_mc_finish_ext(h, out, outlen, 0);
}
