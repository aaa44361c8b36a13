// Throughput of the library's primitives next to OpenSSL's, in one run.
// Run with OPENSSL_ia32cap=~0x200000000000000 (on armhf: under qemu-arm
// -cpu cortex-a15, which lacks the crypto extension) to compare against
// OpenSSL's software AES instead of its AES-instruction path.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <string.h>

#include <vector>

#include "crypto/symmetric/block_functions.h"
#include "crypto/symmetric/cbc_blocks.h"
#include "crypto/symmetric/ctr_blocks.h"
#include "crypto/symmetric/modes/openssl_modes.h"
#include "matrixs.h"
#include "openssl_keys.h"
#include "paired_benchmark.h"
#include "ps_aes.h"
#include "ps_digest.h"

namespace {

// Shared by the symmetric cases so that both libraries work with the same key. The AES-256 and
// HMAC cases use all 32 bytes; the CMAC cases pass a length of 16 and so use only the first half.
const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// CTR and CBC take all 16 bytes, GCM the first 12. Read as a big-endian counter block, the low 32
// bits start at 0xfcfdfeff, which is 0x03020101 (50,462,977) blocks before they wrap; at 65,536
// blocks per MiB that is a little over 770 MiB of key stream.
const unsigned char kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                               0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

// Total bytes are iterations times the size argument: 1000 iterations at 4096 report 4,096,000
// bytes. The cases call it after their loop, when the iteration count is final. With size 0 the
// total is 0, and only the time per iteration tells anything.
void SetBytes(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The key is set up once before the loop, so only the encryption is timed. Output overwrites
// input, and each pass works on the result of the one before; the contents do not matter here,
// only the length.
void BM_Qv_Aes256Ctr(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  psAesCtrContext_t ctx;
  psAesInitCTR(&ctx, kKey, 32, kIv);
  for (auto _ : state) {
    psAesEncryptCTR(&ctx, buf.data(), buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

// The table path that CPUs without AES instructions take.
void BM_Qv_Aes256Ctr_TablePath(benchmark::State &state) {
  // Here the block function is called directly instead of through a CTR context, so this case has
  // to hold the key, the counter and the last-block buffer itself.
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  psAesKey_t key;
  psAesInitKey(kKey, 32, &key);
  unsigned char counter[16], last[16];
  // A local copy, because kIv is shared by the other cases and must keep its value.
  memcpy(counter, kIv, 16);
  for (auto _ : state) {
    // The length is given in blocks: 4096 / 16 = 256, and 1 MiB gives 65,536. A size that is not a
    // multiple of 16 would lose its tail here while SetBytes still counted it.
    qv::aes::SoftCtrXorBlocks(&key, counter, buf.data(), buf.data(), buf.size() / 16, last);
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

void BM_OpenSsl_Aes256Ctr(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Cipher, key and IV are set before the loop, as in the library's case, so key expansion stays
  // out of the timing.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, kKey, kIv);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

// The glue cipher's counter mode: libcrypto's CTR code with the library's
// 32-bit counter function.
void BM_Qv_GlueAes256Ctr(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  matrixs_cp_context c;
  matrixs_cp_setkey(&c, MATRIXS_AES_CTR, kKey, 32, nullptr, 0);
  matrixs_cp_starts(&c, kIv, 16);
  uint32_t len = 0;
  for (auto _ : state) {
    // len is handed over by address, so it is set to the full buffer size before each call and
    // does not depend on what the previous call left in it.
    len = static_cast<uint32_t>(buf.size());
    matrixs_cp_update(&c, 0, buf.data(), static_cast<uint32_t>(buf.size()), buf.data(), &len);
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

// Glue CBC decryption: eight blocks side by side through the AES
// instructions where the CPU has them, else libcrypto's CBC code over the
// table path.
void BM_Qv_GlueAes256CbcDecrypt(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  matrixs_cp_context c;
  matrixs_cp_setkey(&c, MATRIXS_AES_CBC, kKey, 32, nullptr, 0);
  matrixs_cp_starts(&c, kIv, 16);
  uint32_t len = 0;
  for (auto _ : state) {
    len = static_cast<uint32_t>(buf.size());
    // Differs from the CTR case above in the mode chosen at setkey and in the second argument, 1
    // here and 0 there. The buffer holds no real ciphertext; CBC decryption does the same work on
    // arbitrary whole blocks.
    matrixs_cp_update(&c, 1, buf.data(), static_cast<uint32_t>(buf.size()), buf.data(), &len);
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

// CBC decryption on the table path that CPUs without AES instructions take
// (what the glue runs there).
void BM_Qv_Aes256CbcDecrypt_TablePath(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  psAesKey_t key;
  psAesInitKey(kKey, 32, &key);
  unsigned char iv[16];
  memcpy(iv, kIv, 16);
  for (auto _ : state) {
    // As in the CTR table case the count is in blocks, so the size must be a multiple of 16. The
    // IV is a local array, which keeps the shared kIv unchanged.
    qv::aes::SoftCbcDecryptBlocks(&key, iv, buf.data(), buf.data(), buf.size() / 16);
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

// Masked AES under libcrypto's CBC code, to show what the masking costs.
void BM_Qv_MaskedAes256CbcDecrypt(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  qv_aes_context key;
  qv_aes_init(&key);
  // This key length is in bits, 256 = 32 * 8, while psAesInitKey takes the same key as 32 bytes.
  qv_aes_setkey_dec(&key, kKey, 256);
  unsigned char iv[16];
  memcpy(iv, kIv, 16);
  for (auto _ : state) {
    // The cipher is passed in as a function, so the chaining code stays the same and the masked
    // block function is what is being measured. The length here is in bytes, not blocks as in the
    // table case.
    qv::ossl::CbcDecrypt(buf.data(), buf.data(), buf.size(), &key, iv,
                         qv::block::MaskedAesDecrypt);
    benchmark::DoNotOptimize(buf.data());
  }
  qv_aes_free(&key);
  SetBytes(state);
}

void BM_OpenSsl_Aes256CbcDecrypt(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv);
  // With padding on, OpenSSL holds back the last block of each update until the final call.
  // Turning it off makes every update return the whole buffer, which suits a loop that never calls
  // final.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : state) {
    EVP_DecryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

// Glue GCM: libcrypto's GCM code (its own GHASH) with the library's 32-bit
// counter function; one message per iteration (size 0: what starting and
// finishing a message costs).
void BM_Qv_GlueAes256Gcm(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  const auto size = static_cast<uint32_t>(buf.size());
  matrixs_ae_context c;
  // The key is set once; starting the message, encrypting and producing the tag are inside the
  // loop, so the per-message cost is part of the result. That cost weighs far more at 4096 bytes
  // than at 1 MiB.
  matrixs_ae_setkey(&c, MATRIXS_AES_GCM, kKey, 32);
  unsigned char tag[16];
  for (auto _ : state) {
    matrixs_ae_starts(&c, kIv, 12, 16, 0, size);
    // Both lengths go in by address, so they are set afresh for each message: the buffer size and
    // a 16-byte tag.
    uint32_t len = size, taglen = 16;
    matrixs_ae_encrypt_finish(&c, buf.data(), size, buf.data(), &len, tag, &taglen);
    benchmark::DoNotOptimize(tag);
  }
  SetBytes(state);
}

void BM_OpenSsl_Aes256Gcm(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Only cipher and key are given here. The IV follows per message, which keeps the key schedule
  // outside the timed loop.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, kKey, nullptr);
  unsigned char tag[16];
  int len = 0;
  for (auto _ : state) {
    // Null cipher and key keep those already set, and the new IV starts a fresh message. No IV
    // length is set, so OpenSSL uses its GCM default of 12 bytes, the same length the glue case
    // passes.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
    EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
    // The tag exists only after the final call, so the order final, then get tag, must stay. GCM
    // puts out no bytes in final; the tag buffer is filled by the control call after it.
    EVP_EncryptFinal_ex(ctx, tag, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

void BM_Qv_Sha256(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char out[32];
  for (auto _ : state) {
    // A new context per iteration makes each pass one complete message with its padding,
    // comparable to OpenSSL's one-shot call below.
    psSha256_t ctx;
    psSha256Init(&ctx);
    psSha256Update(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    psSha256Final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}

void BM_OpenSsl_Sha256(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char out[32];
  unsigned int n = 0;
  for (auto _ : state) {
    // The one-shot call sets up and releases its own digest context, so that overhead is part of
    // OpenSSL's time.
    EVP_Digest(buf.data(), buf.size(), out, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}

void BM_Qv_HmacSha256(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char out[32];
  psSize_t keylen = 0;
  for (auto _ : state) {
    // The last argument, 32, selects SHA-256 by its digest size. The null stands where a caller
    // could receive the hashed key; this 32-byte key is shorter than the 64-byte block and needs
    // no hashing.
    psHmacSha2(kKey, 32, buf.data(), static_cast<uint32_t>(buf.size()), out, nullptr, &keylen, 32);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}

void BM_OpenSsl_HmacSha256(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char out[32];
  unsigned int n = 0;
  for (auto _ : state) {
    HMAC(EVP_sha256(), kKey, 32, buf.data(), buf.size(), out, &n);
    benchmark::DoNotOptimize(out);
  }
  SetBytes(state);
}

void BM_Qv_AesCmac(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char mac[16];
  uint32_t maclen = 0;
  psCmacAes_t ctx;
  for (auto _ : state) {
    // Init is inside the loop, so each message also pays for the AES-128 key schedule and the
    // derivation of both subkeys.
    psCmacAesInit(&ctx, kKey, 16);
    psCmacAesUpdate(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    psCmacAesFinal(&ctx, mac, &maclen);
    benchmark::DoNotOptimize(mac);
  }
  SetBytes(state);
}

void BM_OpenSsl_AesCmac(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char mac[16];
  size_t maclen = 0;
  // Looking up the algorithm is slow and needed only once, so it is done before the loop and
  // released after it.
  EVP_MAC *mac_alg = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  // CMAC is told its block cipher by name. AES-128 has to match the 16 key bytes given to init;
  // the length 0 lets OpenSSL measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string("cipher", const_cast<char *>("AES-128-CBC"), 0),
      OSSL_PARAM_construct_end()};
  for (auto _ : state) {
    // A fresh context per message keeps the key setup inside the timing, as in the library's case,
    // and adds OpenSSL's allocation and release.
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac_alg);
    EVP_MAC_init(ctx, kKey, 16, params);
    EVP_MAC_update(ctx, buf.data(), buf.size());
    EVP_MAC_final(ctx, mac, &maclen, sizeof mac);
    EVP_MAC_CTX_free(ctx);
    benchmark::DoNotOptimize(mac);
  }
  EVP_MAC_free(mac_alg);
  SetBytes(state);
}

// RSA-2048 with SHA-256 PKCS#1 v1.5 through the glue (the library's padding
// over psRsaCrypt), beside OpenSSL's RSA on the same key.
EVP_PKEY *RsaKey2048() {
  // The static is initialised on the first call and returned from then on, so all RSA cases share
  // one key and pay for its generation once. Callers borrow the pointer and must not free it.
  static EVP_PKEY *key = EVP_RSA_gen(2048);
  return key;
}

// Holds the shared OpenSSL key converted to the library's own record. The constructor fills the
// record and the destructor clears it; the OpenSSL key itself is left alone.
struct GlueRsaKey {
  matrixs_rsa_key k{};
  GlueRsaKey() {
    qv::testing::RsaRecordFromPkey(RsaKey2048(), &k.key);
    k.md.kind = 32;  // SHA-256
  }
  ~GlueRsaKey() { psRsaClearKey(&k.key); }
};

// Stands for a finished SHA-256 value, with bytes after the fourth being zero. Signing and
// verifying start from the hash, so no hashing time enters the RSA figures.
const unsigned char kRsaHash[32] = {7, 1, 2, 3};

// The operations, each a callable the separate and the paired cases share.
struct GlueSign {
  GlueRsaKey key;
  // A 2048-bit key gives signatures of 2048 / 8 = 256 bytes. A different key size in RsaKey2048
  // would need this length changed in both signers and in the verify call.
  std::vector<unsigned char> sig = std::vector<unsigned char>(256);
  void operator()() {
    matrixs_rsa_rsassa_pkcs1_v15_sign(&key.k, 2, kRsaHash, 32, sig.data());
    benchmark::DoNotOptimize(sig.data());
  }
};

// The constructor signs once, so operator() only verifies. The verifier uses the signer's key
// record, and sign, being a member, is complete before the constructor body calls it.
struct GlueVerify {
  GlueSign sign;
  GlueVerify() { sign(); }
  void operator()() {
    benchmark::DoNotOptimize(
        matrixs_rsa_rsassa_pkcs1_v15_verify(&sign.key.k, 1, kRsaHash, 32, sign.sig.data()));
  }
};

// Returns a context that the caller must free. It is prepared for one operation only, which is why
// OpensslVerify ends up with two contexts.
EVP_PKEY_CTX *OpensslRsaCtx(bool sign) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(RsaKey2048(), nullptr);
  if (sign)
    EVP_PKEY_sign_init(ctx);
  else
    EVP_PKEY_verify_init(ctx);
  // Padding and digest can be set only after the init call has chosen the operation, so this order
  // matters.
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // Naming the digest makes OpenSSL wrap the 32-byte hash in the PKCS#1 v1.5 digest header, as the
  // signature format demands.
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  return ctx;
}

// Owns ctx and frees it in the destructor, so objects are built in place: a copy would share the
// same pointer.
struct OpensslSign {
  EVP_PKEY_CTX *ctx = OpensslRsaCtx(true);
  std::vector<unsigned char> sig = std::vector<unsigned char>(256);
  ~OpensslSign() { EVP_PKEY_CTX_free(ctx); }
  void operator()() {
    // EVP_PKEY_sign reads len as the room available and overwrites it with the signature length,
    // so it is set again for every call.
    size_t len = sig.size();
    EVP_PKEY_sign(ctx, sig.data(), &len, kRsaHash, 32);
    benchmark::DoNotOptimize(sig.data());
  }
};

// The signature is made once in the constructor, leaving only the verification in operator(). The
// signing context stays alive inside sign, next to the verifying one.
struct OpensslVerify {
  OpensslSign sign;
  EVP_PKEY_CTX *ctx = OpensslRsaCtx(false);
  OpensslVerify() { sign(); }
  ~OpensslVerify() { EVP_PKEY_CTX_free(ctx); }
  void operator()() {
    benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sign.sig.data(), 256, kRsaHash, 32));
  }
};

}  // namespace

using qv::testing::Paired;
using qv::testing::RunOp;

// The arguments reach the cases as state.range(0): 4 KiB and 1 MiB. Sizes added for the AES cases
// should stay multiples of 16, since the CBC and table-path cases work on whole blocks.
BENCHMARK(BM_Qv_Aes256Ctr)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_Aes256Ctr_TablePath)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_GlueAes256Ctr)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256Ctr)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_GlueAes256CbcDecrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_Aes256CbcDecrypt_TablePath)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_MaskedAes256CbcDecrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256CbcDecrypt)->Arg(4096)->Arg(1 << 20);
// Size 0 is registered for GCM only, on both sides, so that the fixed cost of a message can be
// compared and subtracted from the larger sizes.
BENCHMARK(BM_Qv_GlueAes256Gcm)->Arg(0)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256Gcm)->Arg(0)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_Sha256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Sha256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_HmacSha256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_HmacSha256)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_AesCmac)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_AesCmac)->Arg(4096)->Arg(1 << 20);

// RunOp is a template over the operation type; Name replaces the template spelling in the report
// so that the RSA rows follow the naming of the others.
BENCHMARK_TEMPLATE(RunOp, GlueSign)->Name("BM_Qv_GlueRsa2048Sign");
BENCHMARK_TEMPLATE(RunOp, OpensslSign)->Name("BM_OpenSsl_Rsa2048Sign");
BENCHMARK_TEMPLATE(RunOp, GlueVerify)->Name("BM_Qv_GlueRsa2048Verify");
BENCHMARK_TEMPLATE(RunOp, OpensslVerify)->Name("BM_OpenSsl_Rsa2048Verify");
// Ours and OpenSSL's call by call (ratio = OpenSSL's time ÷ ours).
BENCHMARK_TEMPLATE(Paired, GlueSign, OpensslSign)->Name("BM_Pair_GlueRsa2048Sign");
BENCHMARK_TEMPLATE(Paired, GlueVerify, OpensslVerify)->Name("BM_Pair_GlueRsa2048Verify");

// Supplies main, which parses the benchmark flags and runs what was registered above;
// --benchmark_filter picks cases by name.
BENCHMARK_MAIN();
