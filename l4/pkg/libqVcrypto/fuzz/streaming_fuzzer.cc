// Differential fuzzer: every streaming interface must give the bytes of its
// one-call form whatever the split, and never touch memory outside the
// buffers it is given (the sanitizers watch that part).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ps_aes.h"
#include "qv_cipher_modes.h"
#include "qv_masked_aes.h"

namespace {

// Turns one fuzz input into a run of CCM, XTS, CTR or CMAC and aborts when two ways of doing the
// same work disagree. The first byte picks the target, which cuts its parameters from the bytes
// after it and uses the remainder as the message. One context takes the message whole, a second,
// set up identically, takes it in two parts at a point the input chooses. CCM and XTS also decrypt
// the result and compare it with the plaintext. Input hands out bytes in order and yields zeros
// once exhausted, so short inputs still run.
struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::vector<uint8_t> Take(size_t k) {
    std::vector<uint8_t> v(k, 0);
    for (size_t i = 0; i < k; ++i) v[i] = Byte();
    return v;
  }
  // Leaves n at zero, so it must be the last read: later Byte calls return 0.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> v(p, p + n);
    n = 0;
    return v;
  }
};

void Check(bool ok) {
  if (!ok) abort();
}

// The n test comes first because data() of an empty vector may be null, which memcmp must not
// receive.
bool Same(const uint8_t *a, const uint8_t *b, size_t n) { return n == 0 || memcmp(a, b, n) == 0; }

void AesEnc(const unsigned char *in, unsigned char *out, const void *key) {
  qv_aes_encrypt(static_cast<qv_aes_context *>(const_cast<void *>(key)), in, out);
}
void AesDec(const unsigned char *in, unsigned char *out, const void *key) {
  qv_aes_decrypt(static_cast<qv_aes_context *>(const_cast<void *>(key)), in, out);
}

// The caller must keep the returned context alive while a mode context uses it, as that holds only
// its address. The key must supply 16 bytes; 128 counts bits.
qv_aes_context Keyed(const std::vector<uint8_t> &key, bool enc) {
  qv_aes_context ctx;
  qv_aes_init(&ctx);
  if (enc) {
    qv_aes_setkey_enc(&ctx, key.data(), 128);
  } else {
    qv_aes_setkey_dec(&ctx, key.data(), 128);
  }
  return ctx;
}

void Ccm(Input in) {
  // Gives even tag lengths from 4 to 16; L below runs from 2 to 8, so the nonce has 13 down to 7
  // bytes.
  const uint32_t M = 4 + 2 * (in.Byte() % 7);
  const uint32_t L = 2 + in.Byte() % 7;
  // The order of these reads fixes the input layout; the byte giving the additional data's length
  // comes just before that data.
  const std::vector<uint8_t> key = in.Take(16), nonce = in.Take(15 - L), aad = in.Take(in.Byte());
  const uint8_t split = in.Byte();
  const std::vector<uint8_t> pt = in.Rest();
  const auto len = static_cast<uint32_t>(pt.size());
  qv_aes_context aes = Keyed(key, true);
  ccm128_context one, two;
  ccm128_init(&one, M, L, &aes, AesEnc);
  ccm128_init(&two, M, L, &aes, AesEnc);
  if (ccm128_setiv(&one, nonce.data(), 15 - L, len) != 0) return;  // too long for L
  Check(ccm128_setiv(&two, nonce.data(), 15 - L, len) == 0);
  ccm128_aad(&one, aad.data(), static_cast<uint32_t>(aad.size()));
  ccm128_aad(&two, aad.data(), static_cast<uint32_t>(aad.size()));
  std::vector<uint8_t> c1(len + 1), c2(len + 1), back(len + 1);
  Check(ccm128_encrypt(&one, pt.data(), c1.data(), len) == 0);
  // The block call gets whole blocks only: with len 40 and split 5, 5 % 3 = 2, so head is 32 and
  // the finish call takes 8 bytes.
  const uint32_t head = len == 0 ? 0 : (split % (len / 16 + 1)) * 16;
  nistccm128_encrypt_block(&two, pt.data(), c2.data(), head);
  nistccm128_encrypt_finish(&two, pt.data() + head, c2.data() + head, len - head);
  Check(Same(c1.data(), c2.data(), len));
  Check(memcmp(one.cmac, two.cmac, 16) == 0);
  ccm128_context three;
  ccm128_init(&three, M, L, &aes, AesEnc);
  Check(ccm128_setiv(&three, nonce.data(), 15 - L, len) == 0);
  ccm128_aad(&three, aad.data(), static_cast<uint32_t>(aad.size()));
  // CCM authenticates the plaintext, so decryption must arrive at the same MAC as encryption.
  nistccm128_decrypt_finish(&three, c1.data(), back.data(), len);
  Check(Same(back.data(), pt.data(), len));
  Check(memcmp(three.cmac, one.cmac, 16) == 0);
}

void Xts(Input in) {
  const std::vector<uint8_t> k1 = in.Take(16), k2 = in.Take(16), iv = in.Take(16);
  const uint8_t split = in.Byte();
  const std::vector<uint8_t> pt = in.Rest();
  const auto len = static_cast<uint32_t>(pt.size());
  if (len < 16) return;
  qv_aes_context enc = Keyed(k1, true), dec = Keyed(k1, false), tweak = Keyed(k2, true);
  std::vector<uint8_t> c1(len), c2(len), back(len);
  xts128_context ctx;
  xts128_init(&ctx, iv.data(), &enc, &tweak, AesEnc);
  ctx.block1 = AesEnc;
  Check(xts128_finish(&ctx, pt.data(), c1.data(), len, 1) == 0);
  // Keeps at least 16 bytes for the finish call, since ciphertext stealing needs a full block
  // beside a partial one: len 40 and split 5 give head 16 and tail 24.
  const uint32_t head = (split % ((len - 16) / 16 + 1)) * 16;
  xts128_init(&ctx, iv.data(), &enc, &tweak, AesEnc);
  ctx.block1 = AesEnc;
  Check(xts128_update(&ctx, pt.data(), c2.data(), head) == 0);
  Check(xts128_finish(&ctx, pt.data() + head, c2.data() + head, len - head, 1) == 0);
  Check(c1 == c2);
  xts128_init(&ctx, iv.data(), &dec, &tweak, AesEnc);
  // Only the data cipher is reversed; XTS encrypts the tweak in both directions.
  ctx.block1 = AesDec;
  Check(xts128_update(&ctx, c1.data(), back.data(), head) == 0);
  Check(xts128_finish(&ctx, c1.data() + head, back.data() + head, len - head, 0) == 0);
  Check(back == pt);
}

void Ctr(Input in) {
  const std::vector<uint8_t> key = in.Take(32), counter = in.Take(16);
  uint32_t offset = 0;
  // Big-endian: bytes 0, 0, 1, 2 give 258.
  for (int i = 0; i < 4; ++i) offset = offset << 8 | in.Byte();
  const uint8_t split = in.Byte();
  const std::vector<uint8_t> pt = in.Rest();
  const int len = static_cast<int>(pt.size());
  psAesCtrContext_t a, b;
  Check(psAesInitCTR(&a, key.data(), 32, counter.data()) == 0);
  Check(psAesInitCTR(&b, key.data(), 32, counter.data()) == 0);
  psAesSetParamsCTR(&a, offset, counter.data());
  psAesSetParamsCTR(&b, offset, counter.data());
  Check(a.position >= 0 && a.position < 16);
  std::vector<uint8_t> o1(pt.size() + 1), o2(pt.size() + 1);
  psAesEncryptCTR(&a, pt.data(), o1.data(), len);
  // Any byte position may be the cut, so the second call often starts inside a keystream block:
  // len 20 and split 50 give 8 and 12.
  const int head = len == 0 ? 0 : split % (len + 1);
  psAesEncryptCTR(&b, pt.data(), o2.data(), head);
  psAesEncryptCTR(&b, pt.data() + head, o2.data() + head, len - head);
  Check(o1 == o2);
}

void Cmac(Input in) {
  const std::vector<uint8_t> key = in.Take(16);
  const uint8_t split = in.Byte();
  const std::vector<uint8_t> msg = in.Rest();
  const auto len = static_cast<uint32_t>(msg.size());
  psCmacAes_t a, b;
  Check(psCmacAesInit(&a, key.data(), 16) == 0);
  Check(psCmacAesInit(&b, key.data(), 16) == 0);
  psCmacAesUpdate(&a, msg.data(), len);
  // May equal len, leaving an empty second update that must not change the MAC.
  const uint32_t head = len == 0 ? 0 : split % (len + 1);
  psCmacAesUpdate(&b, msg.data(), head);
  psCmacAesUpdate(&b, msg.data() + head, len - head);
  uint8_t m1[16], m2[16];
  uint32_t n = 0;
  psCmacAesFinal(&a, m1, &n);
  psCmacAesFinal(&b, m2, &n);
  Check(memcmp(m1, m2, 16) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  // The selector is consumed before the target receives its copy of in.
  switch (in.Byte() % 4) {
    case 0: Ccm(in); break;
    case 1: Xts(in); break;
    case 2: Ctr(in); break;
    default: Cmac(in); break;
  }
  return 0;
}
