// The operation classes next to OpenSSL, in one run: AES-256-CBC and
// AES-256-GCM through the handle (masked AES under libcrypto's mode code),
// and RSA-2048 signing (CRT parts, or d) and verification through the ac
// class, alone and paired call by call with OpenSSL's.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <vector>

#include "openssl_keys.h"
#include "paired_benchmark.h"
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

// RSA-2048 with SHA-256 PKCS#1 v1.5 on one key OpenSSL made: OpenSSL signs
// and verifies with it as an EVP key, the ac class gets its parts as bytes
// in every call (and, as every call must, loads them and seeds its own
// generator).
EVP_PKEY *OpensslRsa() {
  static EVP_PKEY *key = EVP_RSA_gen(2048);
  return key;
}

struct RsaKey {
  qv::testing::Bytes n, e, d, p, q, dp, dq, qinv;
  RsaKey() {
    psRsaKey_t record{};
    qv::testing::RsaRecordFromPkey(OpensslRsa(), &record);
    const pstm_int *parts[] = {&record.N, &record.e,  &record.d,  &record.p,
                               &record.q, &record.dP, &record.dQ, &record.qP};
    qv::testing::Bytes *into[] = {&n, &e, &d, &p, &q, &dp, &dq, &qinv};
    for (int i = 0; i < 8; ++i) *into[i] = qv::testing::PstmBytes(*parts[i]);
    psRsaClearKey(&record);
  }
};

const RsaKey &Key() {
  static const RsaKey k;
  return k;
}

const unsigned char kHash[32] = {7};
constexpr uint32_t kSha256Pkcs1 = QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + 3;

// The operations, each a callable the separate and the paired cases share.
struct QvSignCrt {
  const RsaKey &key = Key();  // made before the timing starts
  Handle op{QV_PF_CP_CLASS_AC, kSha256Pkcs1};
  std::vector<uint8_t> sig = std::vector<uint8_t>(256);
  void operator()() {
    const RsaKey &k = key;
    uint32_t len = 256;
    qv_pf_cp_ac_rsasig_crt(op.h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), k.p.data(),
                           k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                           k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(), kHash, 32,
                           sig.data(), &len);
    benchmark::DoNotOptimize(sig.data());
  }
};

struct QvSignD {
  const RsaKey &key = Key();
  Handle op{QV_PF_CP_CLASS_AC, kSha256Pkcs1};
  std::vector<uint8_t> sig = std::vector<uint8_t>(256);
  void operator()() {
    const RsaKey &k = key;
    uint32_t len = 256;
    qv_pf_cp_ac_rsasig(op.h, k.n.data(), k.n.size(), k.d.data(), k.d.size(), k.e.data(),
                       k.e.size(), kHash, 32, sig.data(), &len);
    benchmark::DoNotOptimize(sig.data());
  }
};

struct QvVerify {
  const RsaKey &key = Key();
  Handle op{QV_PF_CP_CLASS_AC, kSha256Pkcs1};
  std::vector<uint8_t> sig;
  QvVerify() {
    QvSignCrt sign;
    sign();
    sig = sign.sig;
  }
  void operator()() {
    const RsaKey &k = key;
    benchmark::DoNotOptimize(qv_pf_cp_ac_rsavfy(op.h, k.n.data(), k.n.size(), k.e.data(),
                                                k.e.size(), kHash, 32, sig.data(), 256));
  }
};

struct OpensslSign {
  EVP_PKEY_CTX *ctx;
  std::vector<uint8_t> sig = std::vector<uint8_t>(256);
  explicit OpensslSign(EVP_PKEY *key = OpensslRsa()) : ctx(EVP_PKEY_CTX_new(key, nullptr)) {
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  }
  ~OpensslSign() { EVP_PKEY_CTX_free(ctx); }
  void operator()() {
    size_t len = sig.size();
    EVP_PKEY_sign(ctx, sig.data(), &len, kHash, 32);
    benchmark::DoNotOptimize(sig.data());
  }
};

// OpenSSL signing with the same key given as n, e and d alone, as
// qv_pf_cp_ac_rsasig is: it then exponentiates with d (blinded), as the
// library does.
struct OpensslSignD : OpensslSign {
  static EVP_PKEY *NedKey() {
    static EVP_PKEY *key = [] {
      const RsaKey &k = Key();
      OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
      BIGNUM *n = BN_bin2bn(k.n.data(), int(k.n.size()), nullptr),
             *e = BN_bin2bn(k.e.data(), int(k.e.size()), nullptr),
             *d = BN_bin2bn(k.d.data(), int(k.d.size()), nullptr);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d);
      OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
      EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
      EVP_PKEY *pkey = nullptr;
      EVP_PKEY_fromdata_init(ctx);
      EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_KEYPAIR, params);
      EVP_PKEY_CTX_free(ctx);
      OSSL_PARAM_free(params);
      OSSL_PARAM_BLD_free(bld);
      BN_free(n);
      BN_free(e);
      BN_free(d);
      return pkey;
    }();
    return key;
  }
  OpensslSignD() : OpensslSign(NedKey()) {}
};

struct OpensslVerify {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(OpensslRsa(), nullptr);
  std::vector<uint8_t> sig;
  OpensslVerify() {
    OpensslSign sign;
    sign();
    sig = sign.sig;
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  }
  ~OpensslVerify() { EVP_PKEY_CTX_free(ctx); }
  void operator()() { benchmark::DoNotOptimize(EVP_PKEY_verify(ctx, sig.data(), 256, kHash, 32)); }
};

}  // namespace

using qv::testing::Paired;
using qv::testing::RunOp;

BENCHMARK(BM_Qv_Aes256Cbc)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256Cbc)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Qv_Aes256Gcm)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_OpenSsl_Aes256Gcm)->Arg(4096)->Arg(1 << 20);
BENCHMARK_TEMPLATE(RunOp, QvSignCrt)->Name("BM_Qv_Rsa2048SignCrt");
BENCHMARK_TEMPLATE(RunOp, QvSignD)->Name("BM_Qv_Rsa2048SignD");
BENCHMARK_TEMPLATE(RunOp, OpensslSign)->Name("BM_OpenSsl_Rsa2048Sign");
BENCHMARK_TEMPLATE(RunOp, QvVerify)->Name("BM_Qv_Rsa2048Verify");
BENCHMARK_TEMPLATE(RunOp, OpensslVerify)->Name("BM_OpenSsl_Rsa2048Verify");
// Ours and OpenSSL's call by call (ratio = OpenSSL's time ÷ ours).
BENCHMARK_TEMPLATE(Paired, QvSignCrt, OpensslSign)->Name("BM_Pair_Rsa2048SignCrt");
BENCHMARK_TEMPLATE(Paired, QvSignD, OpensslSign)->Name("BM_Pair_Rsa2048SignD");
BENCHMARK_TEMPLATE(Paired, QvSignD, OpensslSignD)->Name("BM_Pair_Rsa2048SignD_OpensslD");
BENCHMARK_TEMPLATE(Paired, QvVerify, OpensslVerify)->Name("BM_Pair_Rsa2048Verify");

BENCHMARK_MAIN();
