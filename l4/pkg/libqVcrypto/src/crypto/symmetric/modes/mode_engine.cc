/*
 * Routes a request, either whole blocks or a message's last part, to the code for its mode and
 * block size: the 64- and 128-bit ECB/CBC functions, the libcrypto wrappers in qv::ossl, or the
 * xts128 functions. The state between calls lives behind the pointers in Chain, so calls for one
 * message must share the same Chain. Last tests the length before doing any work.
 */
#include "crypto/symmetric/modes/mode_engine.h"

#include "crypto/symmetric/modes/openssl_modes.h"

namespace qv::mode {

void Blocks(Kind k, bool encrypt, const Cipher &c, const Chain &ch, const uint8_t *in,
            uint8_t *out, uint32_t len) {
  switch (k) {
    case Kind::kEcb:
      if (c.size == 8) {
        (encrypt ? ecb64_encrypt : ecb64_decrypt)(in, out, len, c.key, c.block);
      } else {
        (encrypt ? ecb128_encrypt : ecb128_decrypt)(in, out, len, c.key, c.block);
      }
      break;
    case Kind::kCbc:
      if (c.size == 8) {
        (encrypt ? cbc64_encrypt : cbc64_decrypt)(in, out, len, c.key, ch.iv, c.block);
      } else if (!encrypt && c.cbc_decrypt != nullptr) {
        c.cbc_decrypt(in, out, len, c.key, ch.iv);
      } else {
        (encrypt ? ossl::CbcEncrypt : ossl::CbcDecrypt)(in, out, len, c.key, ch.iv, c.block);
      }
      break;
    case Kind::kCtr:
      ossl::Ctr(in, out, len, c.key, ch.iv, ch.keystream, ch.position, c.block, c.ctr32);
      break;
    case Kind::kCts:
      ossl::NistCts(encrypt, in, out, len, c.key, ch.iv, c.block);
      break;
    case Kind::kXts:
      // xts128_init leaves block1 null, so it must be set before data is processed, and it must
      // match the direction.
      ch.xts->block1 = c.block;
      xts128_update(ch.xts, in, out, len);
      break;
  }
}

bool Last(Kind k, bool encrypt, const Cipher &c, const Chain &ch, const uint8_t *in,
          uint8_t *out, uint32_t len) {
  switch (k) {
    case Kind::kEcb:
    case Kind::kCbc:
      if (len % c.size != 0) return false;
      Blocks(k, encrypt, c, ch, in, out, len);
      return true;
    case Kind::kCtr:
      Blocks(k, encrypt, c, ch, in, out, len);
      return true;
    case Kind::kCts:
      return ossl::Cts(encrypt, in, out, len, c.key, ch.iv, c.block) == len;
    case Kind::kXts:
      if (len < 16) return false;
      ch.xts->block1 = c.block;
      return xts128_finish(ch.xts, in, out, len, encrypt ? 1 : 0) == 0;
  }
  return false;
}

}  // namespace qv::mode
