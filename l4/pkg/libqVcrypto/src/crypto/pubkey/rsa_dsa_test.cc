// RSA key generation and DSA, checked by OpenSSL and the CAVP DSA vectors.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "openssl_keys.h"
#include "ps_pubkey.h"
#include "vector_file.h"

namespace {

using qv::testing::Bytes;
using qv::testing::PstmBytes;
using qv::testing::SetPstm;

struct BnFree {
  void operator()(BIGNUM *b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
Bn ToBn(const pstm_int &a) {
  Bytes b = PstmBytes(a);
  return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

TEST(RsaGenerateKeyPair, KeyPassesOpensslChecksAndSigns) {
  psRsaKey_t key{};
  ASSERT_EQ(PS_SUCCESS, psRsaGenerateKeyPair(nullptr, &key, 1024, 65537));
  EXPECT_EQ(128, pstm_unsigned_bin_size(&key.N));
  EXPECT_EQ(128u, key.size);
  EXPECT_EQ(0, key.optimized);
  EXPECT_EQ(Bytes({0x01, 0x00, 0x01}), PstmBytes(key.e));
  // OpenSSL's full check (what "openssl rsa -check" runs): p and q prime,
  // n = pq, e·d ≡ 1 mod lcm(p−1, q−1), and the CRT values.
  qv::testing::Pkey pkey = qv::testing::PkeyFromRsaRecord(key, true);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
  EXPECT_EQ(1, EVP_PKEY_check(ctx));
  EVP_PKEY_CTX_free(ctx);

  Bytes digest(32, 0x42), sig(128);
  ASSERT_EQ(PS_SUCCESS, privRsaEncryptSignedElement(nullptr, &key, digest.data(), 32, sig.data(), 128, nullptr));
  EXPECT_TRUE(qv::testing::OpensslVerify(pkey.get(), EVP_sha256(), digest, sig));
  psRsaClearKey(&key);
}

// psRsaCrypt's private operation gives x^d mod N (OpenSSL's arithmetic) for
// every form a record comes in: its own CRT parts, CRT parts that do not
// belong to it (the completed key serves), only p, q and d, only d (primes
// deduced); in place too. A d that does not belong to e, and a record
// without e (nothing could check its result), give PS_FAILURE and leave the
// output as it was. The public operation gives x^e mod N, and an input not
// below N is refused.
TEST(RsaCrypt, EveryRecordFormGivesOpensslsResult) {
  EVP_PKEY *raw = EVP_RSA_gen(2048);
  ASSERT_NE(raw, nullptr);
  qv::testing::Pkey pkey(raw);
  psRsaKey_t full;
  qv::testing::RsaRecordFromPkey(raw, &full);
  const Bytes n = PstmBytes(full.N), e = PstmBytes(full.e), d = PstmBytes(full.d);
  BN_CTX *ctx = BN_CTX_new();
  Bn bn_n = ToBn(full.N), bn_d = ToBn(full.d), bn_e = ToBn(full.e), x(BN_new()), y(BN_new());
  ASSERT_EQ(BN_rand_range(x.get(), bn_n.get()), 1);
  Bytes in(256), want_priv(256), want_pub(256);
  BN_bn2binpad(x.get(), in.data(), 256);
  BN_mod_exp(y.get(), x.get(), bn_d.get(), bn_n.get(), ctx);
  BN_bn2binpad(y.get(), want_priv.data(), 256);
  BN_mod_exp(y.get(), x.get(), bn_e.get(), bn_n.get(), ctx);
  BN_bn2binpad(y.get(), want_pub.data(), 256);
  BN_CTX_free(ctx);
  // d two away from d: odd like d, and not an inverse of e.
  Bytes other_d = d;
  other_d.back() ^= 0x02;

  auto record = [&](bool crt, bool primes, bool with_e, const Bytes &priv) {
    psRsaKey_t k{};
    SetPstm(&k.N, n);
    SetPstm(&k.d, priv);
    if (with_e) SetPstm(&k.e, e);
    if (primes) {
      SetPstm(&k.p, PstmBytes(full.p));
      SetPstm(&k.q, PstmBytes(full.q));
    }
    if (crt) {
      SetPstm(&k.dP, PstmBytes(full.dP));
      SetPstm(&k.dQ, PstmBytes(full.dQ));
      SetPstm(&k.qP, PstmBytes(full.qP));
    }
    k.size = 256;
    return k;
  };
  psRsaKey_t wrong_crt = record(true, true, true, d);
  Bytes dp = PstmBytes(full.dP);
  dp.back() ^= 2;
  SetPstm(&wrong_crt.dP, dp);
  const struct {
    const char *what;
    psRsaKey_t key;
    bool good;
  } cases[] = {
      {"own CRT parts", record(true, true, true, d), true},
      {"CRT parts of another key", wrong_crt, true},
      {"p, q and d", record(false, true, true, d), true},
      {"d and e only", record(false, false, true, d), true},
      {"d without e", record(false, false, false, d), false},
      {"d and e that do not belong together", record(false, false, true, other_d), false},
      {"p, q and a d of another e", record(false, true, true, other_d), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    psRsaKey_t key = c.key;
    Bytes out(256, 0xEE);
    psSize_t len = 256;
    ASSERT_EQ(psRsaCrypt(nullptr, &key, in.data(), 256, out.data(), &len, PS_PRIVKEY, nullptr),
              c.good ? PS_SUCCESS : PS_FAILURE);
    EXPECT_EQ(qv::testing::ToHex(out), qv::testing::ToHex(c.good ? want_priv : Bytes(256, 0xEE)));
    Bytes inplace = in;
    len = 256;
    ASSERT_EQ(psRsaCrypt(nullptr, &key, inplace.data(), 256, inplace.data(), &len, PS_PRIVKEY,
                         nullptr),
              c.good ? PS_SUCCESS : PS_FAILURE);
    EXPECT_EQ(qv::testing::ToHex(inplace), qv::testing::ToHex(c.good ? want_priv : in));
    psRsaClearKey(&key);
  }
  Bytes out(256);
  psSize_t len = 256;
  ASSERT_EQ(psRsaCrypt(nullptr, &full, in.data(), 256, out.data(), &len, PS_PUBKEY, nullptr),
            PS_SUCCESS);
  EXPECT_EQ(qv::testing::ToHex(out), qv::testing::ToHex(want_pub));
  for (uint8_t type : {PS_PUBKEY, PS_PRIVKEY}) {
    len = 256;
    EXPECT_EQ(psRsaCrypt(nullptr, &full, n.data(), 256, out.data(), &len, type, nullptr),
              PS_ARG_FAIL);
  }
  psRsaClearKey(&full);
}

TEST(RsaGenerateKeyPair, BadArgumentsAreRefused) {
  psRsaKey_t key{};
  struct {
    const char *what;
    psRsaKey_t *key;
    uint32_t bits, e;
  } cases[] = {{"exponent 1", &key, 1024, 1},
               {"64 bits", &key, 64, 65537},
               {"no record", nullptr, 1024, 65537},
               {"even exponent", &key, 512, 4}};
  for (const auto &c : cases) EXPECT_EQ(PS_ARG_FAIL, psRsaGenerateKeyPair(nullptr, c.key, c.bits, c.e)) << c.what;
}

TEST(DsaParamsGen, FipsShapedParameters) {
  psDsaParams_t params{};
  ASSERT_EQ(PS_SUCCESS, psDsaParamsGen(nullptr, &params, 1024, 160, nullptr));
  Bn p = ToBn(params.p), q = ToBn(params.q), g = ToBn(params.g);
  EXPECT_EQ(1024, BN_num_bits(p.get()));
  EXPECT_EQ(160, BN_num_bits(q.get()));
  BN_CTX *bn = BN_CTX_new();
  EXPECT_EQ(1, BN_check_prime(p.get(), bn, nullptr));
  EXPECT_EQ(1, BN_check_prime(q.get(), bn, nullptr));
  Bn pm1(BN_dup(p.get())), rem(BN_new()), gq(BN_new());
  BN_sub_word(pm1.get(), 1);
  BN_mod(rem.get(), pm1.get(), q.get(), bn);
  EXPECT_TRUE(BN_is_zero(rem.get())) << "q divides p - 1";
  BN_mod_exp(gq.get(), g.get(), q.get(), p.get(), bn);
  EXPECT_TRUE(BN_is_one(gq.get())) << "g has order q";
  EXPECT_FALSE(BN_is_one(g.get()));
  BN_CTX_free(bn);
  for (pstm_int *m : {&params.p, &params.q, &params.g}) pstm_clear(m);

  EXPECT_EQ(PS_ARG_FAIL, psDsaParamsGen(nullptr, &params, 1024, 600, nullptr));
}

// A CAVP DSA group: its P, Q, G and the records under it.
struct Group {
  std::string hash;
  std::vector<qv::testing::Vector> records;
};

// The SigVer file's groups in file order. The reader keeps "L" and "N" of a
// "[mod = L=.., N=.., SHA-x]" header but not the digest name; the file
// repeats SHA-1, -224, -256, -384, -512 for each size, and every group has
// its own P, which marks where a group starts.
std::vector<Group> SigVerGroups() {
  static const char *kHashes[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};
  std::vector<Group> groups;
  for (auto &v : qv::testing::ReadVectorFile("asymmetric/DSA/FIPS_186-3/SigVer.rsp", "Msg")) {
    if (groups.empty() || groups.back().records.front().Text("P") != v.Text("P"))
      groups.push_back({kHashes[groups.size() % 5], {}});
    groups.back().records.push_back(v);
  }
  return groups;
}

struct DsaFixture {
  psDsaParams_t params{};
  psDsaKey_t key{};
  explicit DsaFixture(const qv::testing::Vector &v) {
    SetPstm(&params.p, v.Hex("P"));
    SetPstm(&params.q, v.Hex("Q"));
    SetPstm(&params.g, v.Hex("G"));
    SetPstm(&key.y, v.Hex("Y"));
    key.type = PS_PUBKEY;
  }
  ~DsaFixture() {
    for (pstm_int *m : {&params.p, &params.q, &params.g, &key.x, &key.y}) pstm_clear(m);
  }
};

Bytes Digest(const std::string &name, const Bytes &msg) {
  const EVP_MD *md = EVP_get_digestbyname(name.c_str());
  Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int len = 0;
  EVP_Digest(msg.data(), msg.size(), out.data(), &len, md, nullptr);
  return out;
}

TEST(DsaVerifyHash, CavpSigVer) {
  std::vector<Group> groups = SigVerGroups();
  ASSERT_EQ(20u, groups.size());
  int checked = 0;
  for (const Group &g : groups) {
    for (const auto &v : g.records) {
      DsaFixture f(v);
      pstm_int sig[2] = {};
      SetPstm(&sig[0], v.Hex("R"));
      SetPstm(&sig[1], v.Hex("S"));
      Bytes hash = Digest(g.hash, v.Hex("Msg"));
      const bool valid = v.Text("Result")[0] == 'P';
      EXPECT_EQ(valid ? PS_SUCCESS : PS_FAILURE,
                psDsaVerifyHash(nullptr, &f.key, &f.params, hash.data(), static_cast<uint32_t>(hash.size()), sig))
          << v.Where() << " " << g.hash;
      pstm_clear(&sig[0]);
      pstm_clear(&sig[1]);
      ++checked;
    }
  }
  EXPECT_GT(checked, 0);
}

// Signatures over CAVP domain parameters, checked by us and by OpenSSL;
// out-of-range r and s are rejected.
TEST(DsaSignHash, SignaturesVerifyWithOpenssl) {
  std::vector<Group> groups = SigVerGroups();
  // L=1024/N=160 with a SHA-256 hash (longer than q), and L=2048/N=256.
  for (size_t gi : {size_t{2}, size_t{12}}) {
    DsaFixture f(groups[gi].records.front());
    pstm_clear(&f.key.y);
    ASSERT_EQ(PS_SUCCESS, psDsaKeyGen(nullptr, &f.key, &f.params, nullptr));
    ASSERT_EQ(PS_PRIVKEY, f.key.type);
    Bytes hash = Digest("SHA256", Bytes{'a', 'b', 'c'});
    pstm_int sig[2] = {};
    ASSERT_EQ(PS_SUCCESS, psDsaSignHash(nullptr, &f.key, &f.params, hash.data(), 32, sig, nullptr));
    EXPECT_EQ(PS_SUCCESS, psDsaVerifyHash(nullptr, &f.key, &f.params, hash.data(), 32, sig));

    OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
    Bn p = ToBn(f.params.p), q = ToBn(f.params.q), g = ToBn(f.params.g), y = ToBn(f.key.y);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_Q, q.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g.get());
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PUB_KEY, y.get());
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
    EVP_PKEY *pkey = nullptr;
    ASSERT_EQ(1, EVP_PKEY_fromdata_init(ctx));
    ASSERT_EQ(1, EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params));
    DSA_SIG *ds = DSA_SIG_new();
    DSA_SIG_set0(ds, ToBn(sig[0]).release(), ToBn(sig[1]).release());
    unsigned char *der = nullptr;
    int der_len = i2d_DSA_SIG(ds, &der);
    EXPECT_TRUE(qv::testing::OpensslVerify(pkey, EVP_sha256(), hash, Bytes(der, der + der_len)));
    OPENSSL_free(der);
    DSA_SIG_free(ds);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);

    // r = 0 and s = q are outside the range.
    pstm_int bad[2] = {};
    SetPstm(&bad[0], Bytes{});
    SetPstm(&bad[1], PstmBytes(sig[1]));
    EXPECT_EQ(PS_FAILURE, psDsaVerifyHash(nullptr, &f.key, &f.params, hash.data(), 32, bad));
    SetPstm(&bad[0], PstmBytes(sig[0]));
    SetPstm(&bad[1], PstmBytes(f.params.q));
    EXPECT_EQ(PS_FAILURE, psDsaVerifyHash(nullptr, &f.key, &f.params, hash.data(), 32, bad));
    for (pstm_int *m : {&sig[0], &sig[1], &bad[0], &bad[1]}) pstm_clear(m);

    f.key.type = PS_PUBKEY;
    EXPECT_EQ(PS_ARG_FAIL, psDsaSignHash(nullptr, &f.key, &f.params, hash.data(), 32, sig, nullptr));
  }
}

}  // namespace

namespace {

// Parameters no nonce can sign with (or that are not DSA parameters at all)
// are refused at once instead of drawing nonces for ever.
TEST(DsaSignHash, DegenerateParametersAreRefusedAtOnce) {
  DsaFixture f(SigVerGroups()[2].records.front());
  pstm_clear(&f.key.y);
  ASSERT_EQ(PS_SUCCESS, psDsaKeyGen(nullptr, &f.key, &f.params, nullptr));
  const Bytes p = PstmBytes(f.params.p), q = PstmBytes(f.params.q), g = PstmBytes(f.params.g);
  Bytes p_minus_1 = p;
  p_minus_1.back() -= 1;  // p is odd: no borrow
  Bytes q_plus_2 = q;
  q_plus_2.back() += 2;  // q is odd and its last byte below 0xFE here
  ASSERT_LT(q.back(), 0xFE);
  struct {
    const char *what;
    Bytes p, q, g;
  } cases[] = {
      {"g = 0", p, q, Bytes{}},
      {"g = p (0 mod p)", p, q, p},
      {"g = 1", p, q, Bytes{1}},
      {"g = 2p - 1, above p", p, q, Bytes{}},  // filled below
      {"q does not divide p - 1", p, q_plus_2, g},
      {"q = 1", p, Bytes{1}, g},
  };
  {
    Bn bp = Bn(BN_bin2bn(p.data(), static_cast<int>(p.size()), nullptr));
    BN_lshift1(bp.get(), bp.get());
    BN_sub_word(bp.get(), 1);
    cases[3].g.resize(static_cast<size_t>(BN_num_bytes(bp.get())));
    BN_bn2bin(bp.get(), cases[3].g.data());
  }
  const Bytes hash(20, 0x5A);
  for (const auto &c : cases) {
    psDsaParams_t params{};
    SetPstm(&params.p, c.p);
    SetPstm(&params.q, c.q);
    SetPstm(&params.g, c.g);
    pstm_int sig[2] = {};
    EXPECT_EQ(PS_ARG_FAIL, psDsaSignHash(nullptr, &f.key, &params, hash.data(), 20, sig, nullptr))
        << c.what;
    for (pstm_int *m : {&params.p, &params.q, &params.g}) pstm_clear(m);
  }
}

}  // namespace
