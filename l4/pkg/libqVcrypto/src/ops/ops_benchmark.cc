// The operation classes next to OpenSSL, in one run: AES-256-CBC and
// AES-256-GCM through the handle (masked AES under libcrypto's mode code),
// and RSA-2048 signing and verification (mbed TLS).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <vector>

#include "qv_pf_cp.h"

namespace {

const unsigned char kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7,
                               0xf8, 0xf9, 0xfa, 0xfb, 0xfc, 0xfd, 0xfe, 0xff};

void SetBytes(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

struct Handle {
  qv_pf_cp_handle *h = nullptr;
  Handle(uint32_t cls, uint32_t alg) { qv_pf_cp_open(&h, cls, alg); }
  ~Handle() { qv_pf_cp_close(h); }
};

// One started operation ciphers the whole run: updates only, as a file or
// stream cipher would.
void BM_Qv_Aes256Cbc(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  Handle op(QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CBC);
  qv_pf_cp_sc_start(op.h, kKey, 32, kIv, 16, 1);
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(buf.size());
    qv_pf_cp_sc_update(op.h, buf.data(), len, buf.data(), &len);
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

// OpenSSL's EVP encryption, one update per iteration.
void OpensslCipher(benchmark::State &state, const EVP_CIPHER *cipher) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  SetBytes(state);
}

void BM_OpenSsl_Aes256Cbc(benchmark::State &state) { OpensslCipher(state, EVP_aes_256_cbc()); }

void BM_Qv_Aes256Gcm(benchmark::State &state) {
  std::vector<unsigned char> buf(static_cast<size_t>(state.range(0)), 0x5a);
  Handle op(QV_PF_CP_CLASS_AE, QV_PF_CP_AE_AES_GCM);
  qv_pf_cp_ae_start(op.h, kKey, 32, kIv, 12, 1, 16, 0, 0);
  for (auto _ : state) {
    uint32_t len = static_cast<uint32_t>(buf.size());
    qv_pf_cp_ae_update(op.h, buf.data(), len, buf.data(), &len);
    benchmark::DoNotOptimize(buf.data());
  }
  SetBytes(state);
}

void BM_OpenSsl_Aes256Gcm(benchmark::State &state) { OpensslCipher(state, EVP_aes_256_gcm()); }

struct RsaKey {
  std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
  RsaKey() {
    for (auto *b : {&n, &e, &d, &p, &q, &dp, &dq, &qinv}) b->assign(256, 0);
    uint32_t len[8];
    for (uint32_t &l : len) l = 256;
    Handle gk(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_RSA);
    qv_pf_cp_gk_rsakey(gk.h, 2048, 65537, e.data(), &len[0], n.data(), &len[1], d.data(),
                       &len[2], p.data(), &len[3], q.data(), &len[4], dp.data(), &len[5],
                       dq.data(), &len[6], qinv.data(), &len[7]);
    std::vector<uint8_t> *parts[] = {&e, &n, &d, &p, &q, &dp, &dq, &qinv};
    for (int i = 0; i < 8; ++i) parts[i]->resize(len[i]);
  }
};

const RsaKey &Key() {
  static const RsaKey k;
  return k;
}

const unsigned char kHash[32] = {7};

void BM_Qv_Rsa2048SignCrt(benchmark::State &state) {
  const RsaKey &k = Key();
  Handle op(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3);  // SHA-256
  std::vector<uint8_t> sig(256);
  for (auto _ : state) {
    uint32_t len = 256;
    qv_pf_cp_ac_rsasig_crt(op.h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), k.p.data(),
                           k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                           k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(), kHash, 32,
                           sig.data(), &len);
    benchmark::DoNotOptimize(sig.data());
  }
}

void BM_Qv_Rsa2048Verify(benchmark::State &state) {
  const RsaKey &k = Key();
  Handle op(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3);
  std::vector<uint8_t> sig(256);
  uint32_t len = 256;
  qv_pf_cp_ac_rsasig_crt(op.h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), k.p.data(),
                         k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                         k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(), kHash, 32,
                         sig.data(), &len);
  for (auto _ : state) {
    benchmark::DoNotOptimize(qv_pf_cp_ac_rsavfy(op.h, k.n.data(), k.n.size(), k.e.data(),
                                                k.e.size(), kHash, 32, sig.data(), 256));
  }
}

EVP_PKEY *OpensslRsa() {
  static EVP_PKEY *key = EVP_RSA_gen(2048);
  return key;
}

void BM_OpenSsl_Rsa2048Sign(benchmark::State &state) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(OpensslRsa(), nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  std::vector<uint8_t> sig(256);
  for (auto _ : state) {
    size_t len = sig.size();
    EVP_PKEY_sign(ctx, sig.data(), &len, kHash, 32);
    benchmark::DoNotOptimize(sig.data());
  }
  EVP_PKEY_CTX_free(ctx);
}

void BM_OpenSsl_Rsa2048Verify(benchmark::State &state) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(OpensslRsa(), nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  std::vector<uint8_t> sig(256);
  size_t len = sig.size();
  EVP_PKEY_sign(ctx, sig.data(), &len, kHash, 32);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sig.data(), len, kHash, 32));
  }
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

BENCHMARK(BM_Qv_Aes256Cbc)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256Cbc)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_Aes256Gcm)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256Gcm)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_Rsa2048SignCrt);
BENCHMARK(BM_OpenSsl_Rsa2048Sign);
BENCHMARK(BM_Qv_Rsa2048Verify);
BENCHMARK(BM_OpenSsl_Rsa2048Verify);

BENCHMARK_MAIN();
