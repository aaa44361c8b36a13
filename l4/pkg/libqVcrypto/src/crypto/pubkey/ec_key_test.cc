// EC private keys written by openssl, and ECDSA signatures with DER output
// checked by OpenSSL.
#include <gtest/gtest.h>
#include <mbedtls/ecp.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <string.h>

#include <deque>
#include <string>

#include "crypto/pubkey/ecc_bridge.h"
#include "openssl_keys.h"
#include "ps_pubkey.h"

namespace {

using qv::testing::Bytes;
using qv::testing::PstmBytes;

Bytes Fixture(const std::string &name) {
  return qv::testing::ReadFile(std::string(QV_PUBKEY_TESTDATA "/") + name);
}

// OpenSSL's reading of the same key file: private scalar.
Bytes OpensslPrivate(const Bytes &der) {
  const unsigned char *p = der.data();
  EVP_PKEY *pkey = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size()));
  EXPECT_NE(nullptr, pkey);
  BIGNUM *d = nullptr;
  EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
  Bytes out(static_cast<size_t>(BN_num_bytes(d)));
  BN_bn2bin(d, out.data());
  BN_free(d);
  EVP_PKEY_free(pkey);
  return out;
}

// The one curve table: the nine curves of the operations by name, each
// with the order, size and OID of its group.
TEST(EcCurves, NineNamedCurvesWithTheirGroups) {
  const struct {
    const char *name;
    int nid;
  } curves[] = {{"ECC-192", NID_X9_62_prime192v1}, {"ECC-224", NID_secp224r1},
                {"ECC-256", NID_X9_62_prime256v1}, {"ECC-384", NID_secp384r1},
                {"ECC-521", NID_secp521r1},        {"BP-224", NID_brainpoolP224r1},
                {"BP-256", NID_brainpoolP256r1},   {"BP-384", NID_brainpoolP384r1},
                {"BP-512", NID_brainpoolP512r1}};
  for (const auto &c : curves) {
    SCOPED_TRACE(c.name);
    const psEccCurve_t *curve = nullptr;
    ASSERT_EQ(PS_SUCCESS, getEccParamByName(c.name, &curve));
    // Order, field size and OID as OpenSSL knows the curve.
    EC_GROUP *group = EC_GROUP_new_by_curve_name(c.nid);
    ASSERT_NE(nullptr, group);
    char *order = BN_bn2hex(EC_GROUP_get0_order(group));
    EXPECT_STREQ(order, curve->order);
    OPENSSL_free(order);
    EXPECT_EQ(curve->size, (EC_GROUP_get_degree(group) + 7) / 8);
    unsigned char oid[32];
    const int oid_len = i2d_ASN1_OBJECT(OBJ_nid2obj(c.nid), nullptr);
    unsigned char *op = oid;
    ASSERT_EQ(oid_len, i2d_ASN1_OBJECT(OBJ_nid2obj(c.nid), &op));
    EXPECT_EQ(qv::testing::ToHex(oid + 2, static_cast<size_t>(oid_len - 2)),
              qv::testing::ToHex(curve->oid, static_cast<size_t>(curve->oidLen)));
    // The group the arithmetic runs on has the same order.
    mbedtls_ecp_group grp;
    mbedtls_ecp_group_init(&grp);
    ASSERT_EQ(PS_SUCCESS, qv::LoadCurveGroup(curve, &grp));
    mbedtls_mpi n;
    mbedtls_mpi_init(&n);
    ASSERT_EQ(0, mbedtls_mpi_read_string(&n, 16, curve->order));
    EXPECT_EQ(0, mbedtls_mpi_cmp_mpi(&n, &grp.N));
    mbedtls_mpi_free(&n);
    mbedtls_ecp_group_free(&grp);
    EC_GROUP_free(group);
    const psEccCurve_t *by_oid = nullptr;
    EXPECT_EQ(PS_SUCCESS, getEccParamByOid(curve->OIDsum, &by_oid));
    EXPECT_EQ(curve, by_oid);
  }
  EXPECT_EQ(PS_FAILURE, getEccParamByName("secp256r1", nullptr));
  EXPECT_EQ(PS_FAILURE, getEccParamById(0, nullptr));
}

TEST(EcParsePrivateKey, OpensslKeys) {
  struct {
    const char *file;
    int result;
    int type;  // of the EC key when parsed
    uint32_t keysize;
  } cases[] = {
      {"ec_prime256v1.der", PS_SUCCESS, PS_PRIVKEY, 64},
      {"ec_secp384r1.der", PS_SUCCESS, PS_PRIVKEY, 96},
      {"ec_prime256v1_nopub.der", PS_SUCCESS, 0, 64},
      {"ec_prime256v1_noparams.der", PS_FAILURE, 0, 0},
      {"ec_secp256k1.der", PS_FAILURE, 0, 0},
  };
  for (const auto &c : cases) {
    Bytes der = Fixture(c.file);
    psPubKey_t *key = reinterpret_cast<psPubKey_t *>(1);
    ASSERT_EQ(c.result, ec_parse_pri_key(nullptr, der.data(), static_cast<uint32_t>(der.size()), &key)) << c.file;
    if (c.result != PS_SUCCESS) {
      EXPECT_EQ(nullptr, key) << c.file;
      continue;
    }
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(PS_ECC, key->type) << c.file;
    EXPECT_EQ(c.keysize, key->keysize) << c.file;
    EXPECT_EQ(c.type, key->key.ecc.type) << c.file;
    Bytes d = PstmBytes(key->key.ecc.k);
    EXPECT_EQ(OpensslPrivate(der), d) << c.file;
    psFreePubKey(key);
  }
}

// Every cut of a valid key, and a wrong version, fail and leave no key.
TEST(EcParsePrivateKey, DamagedKeysFail) {
  const Bytes der = Fixture("ec_prime256v1.der");
  for (size_t len = 0; len < der.size(); ++len) {
    Bytes cut(der.begin(), der.begin() + static_cast<long>(len));
    cut.push_back(0);  // never read past len
    psPubKey_t *key = reinterpret_cast<psPubKey_t *>(1);
    int rc = ecdsa_parse_pri_key(nullptr, cut.data(), static_cast<uint32_t>(len), &key);
    EXPECT_EQ(PS_FAILURE, rc) << "cut at " << len;
    EXPECT_EQ(nullptr, key) << "cut at " << len;
  }
  Bytes wrong = der;
  ASSERT_EQ(0x01, wrong[4]);  // INTEGER version
  wrong[4] = 0x02;
  psPubKey_t *key = nullptr;
  EXPECT_EQ(PS_FAILURE, ec_parse_pri_key(nullptr, wrong.data(), static_cast<uint32_t>(wrong.size()), &key));
  EXPECT_EQ(nullptr, key);
}

// Parses "30 len 02 len r 02 len s" and checks the sign rule for INTEGERs.
void ExpectSignRuleDer(const Bytes &sig, size_t n) {
  ASSERT_GE(sig.size(), 8u);
  ASSERT_EQ(0x30, sig[0]);
  size_t pos = sig[1] == 0x81 ? 3 : 2;
  ASSERT_EQ(sig.size() - pos, sig[pos - 1]);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0x02, sig[pos]);
    const size_t len = sig[pos + 1];
    const bool padded = sig[pos + 2] == 0x00;
    EXPECT_EQ(n + (padded ? 1 : 0), len);
    if (padded) EXPECT_NE(0, sig[pos + 3] & 0x80) << "0x00 only before a set top bit";
    else EXPECT_EQ(0, sig[pos + 2] & 0x80) << "a set top bit needs 0x00";
    pos += 2 + len;
  }
  EXPECT_EQ(sig.size(), pos);
}

TEST(EccSignHashForkeymaster, DerSignaturesVerify) {
  for (const char *file : {"ec_prime256v1.der", "ec_secp384r1.der"}) {
    Bytes der = Fixture(file);
    psPubKey_t *key = nullptr;
    ASSERT_EQ(PS_SUCCESS, ec_parse_pri_key(nullptr, der.data(), static_cast<uint32_t>(der.size()), &key));
    const size_t n = static_cast<size_t>(key->key.ecc.curve->size);
    qv::testing::Pkey pub = qv::testing::PkeyFromEccRecord(key->key.ecc);
    Bytes hash(32);
    // Enough signatures that both sign-byte cases of r and s occur.
    for (int i = 0; i < 24; ++i) {
      hash[0] = static_cast<uint8_t>(i);
      const int include_size = i % 2;
      Bytes out(512);
      int written = 0;
      ASSERT_EQ(PS_SUCCESS, psEccSignHashForkeymaster(nullptr, hash.data(), 32, out.data(), 512,
                                                      &key->key.ecc, &written, include_size, nullptr));
      out.resize(static_cast<size_t>(written));
      if (include_size) {
        ASSERT_EQ(static_cast<size_t>(written - 2), static_cast<size_t>(out[0] << 8 | out[1]));
        out.erase(out.begin(), out.begin() + 2);
      }
      ExpectSignRuleDer(out, n);
      EXPECT_TRUE(qv::testing::OpensslVerify(pub.get(), nullptr, hash, out)) << file;
      int32_t status = 0;
      EXPECT_EQ(PS_SUCCESS, psEcDsaValidateSignature(nullptr, &key->key.ecc, out.data(),
                                                     static_cast<uint16_t>(out.size()), hash.data(),
                                                     32, &status, nullptr));
      EXPECT_EQ(1, status);
      out[out.size() - 1] ^= 1;
      EXPECT_FALSE(qv::testing::OpensslVerify(pub.get(), nullptr, hash, out));
      psEcDsaValidateSignature(nullptr, &key->key.ecc, out.data(), static_cast<uint16_t>(out.size()),
                               hash.data(), 32, &status, nullptr);
      EXPECT_EQ(-1, status);
    }
    psFreePubKey(key);
  }
}

TEST(EccSignHashForkeymaster, OutputRoomAndKeyType) {
  Bytes der = Fixture("ec_prime256v1.der");
  psPubKey_t *key = nullptr;
  ASSERT_EQ(PS_SUCCESS, ec_parse_pri_key(nullptr, der.data(), static_cast<uint32_t>(der.size()), &key));
  Bytes hash(32, 0x11), out(512);
  int written = 0;
  ASSERT_EQ(PS_SUCCESS, psEccSignHashForkeymaster(nullptr, hash.data(), 32, out.data(), 512, &key->key.ecc,
                                                  &written, 1, nullptr));
  // T + 1 bytes of room with the size prefix is one too few. The length of
  // T varies with the sign bytes, so sign until a run gives the same T.
  const uint32_t t = static_cast<uint32_t>(written - 2);
  int rc = PS_SUCCESS;
  for (int i = 0; i < 64 && rc == PS_SUCCESS; ++i) {
    rc = psEccSignHashForkeymaster(nullptr, hash.data(), 32, out.data(), t + 1, &key->key.ecc, &written, 1,
                                   nullptr);
    if (rc == PS_SUCCESS) {
      EXPECT_LT(static_cast<uint32_t>(written), t + 2);
    }
  }
  EXPECT_EQ(PS_FAILURE, rc);
  key->key.ecc.type = PS_PUBKEY;
  EXPECT_EQ(PS_ARG_FAIL, psEccSignHashForkeymaster(nullptr, hash.data(), 32, out.data(), 512, &key->key.ecc,
                                                   &written, 0, nullptr));
  psFreePubKey(key);
}

// Nonces for the signer, in order; afterwards the test fails.
struct ScriptedNonces {
  std::deque<Bytes> nonces;
  int used = 0;
  static int Draw(void *self, unsigned char *out, size_t len) {
    auto *s = static_cast<ScriptedNonces *>(self);
    if (s->nonces.empty() || s->nonces.front().size() != len) {
      ADD_FAILURE() << "unexpected nonce request of " << len << " bytes";
      return -1;
    }
    memcpy(out, s->nonces.front().data(), len);
    s->nonces.pop_front();
    ++s->used;
    return 0;
  }
};

Bytes BnBytes(const BIGNUM *b, size_t n) {
  Bytes out(n);
  BN_bn2binpad(b, out.data(), static_cast<int>(n));
  return out;
}

// The first nonce k = 1, 2, ... whose r (short_r) or s (otherwise) has a
// zero top byte on P-256 for key d and hash e, computed with OpenSSL.
Bytes NonceWithShortValue(const BIGNUM *d, const BIGNUM *e, bool short_r) {
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX *ctx = BN_CTX_new();
  EC_POINT *p = EC_POINT_new(group);
  BIGNUM *k = BN_new(), *x = BN_new(), *r = BN_new(), *s = BN_new(), *t = BN_new();
  const BIGNUM *order = EC_GROUP_get0_order(group);
  Bytes found;
  for (BN_ULONG i = 1; i < 100000 && found.empty(); ++i) {
    BN_set_word(k, i);
    EC_POINT_mul(group, p, k, nullptr, nullptr, ctx);
    EC_POINT_get_affine_coordinates(group, p, x, nullptr, ctx);
    BN_nnmod(r, x, order, ctx);
    // s = k^-1 (e + d r) mod order
    BN_mod_mul(t, d, r, order, ctx);
    BN_mod_add(t, t, e, order, ctx);
    BN_mod_inverse(s, k, order, ctx);
    BN_mod_mul(s, s, t, order, ctx);
    const int bits = BN_num_bits(short_r ? r : s);
    const int other = BN_num_bits(short_r ? s : r);
    if (bits <= 248 && other > 248) found = BnBytes(k, 32);
  }
  for (BIGNUM *b : {k, x, r, s, t}) BN_free(b);
  EC_POINT_free(p);
  BN_CTX_free(ctx);
  EC_GROUP_free(group);
  return found;
}

// The signer never writes a short INTEGER: a nonce that gives an r or s
// with a zero top byte is drawn again, so every P-256 signature is 70 to 72
// bytes. The nonces are scripted, so the rare case happens on every run.
TEST(EccSignHashForkeymaster, ShortValuesAreDrawnAgain) {
  Bytes der = Fixture("ec_prime256v1.der");
  psPubKey_t *key = nullptr;
  ASSERT_EQ(PS_SUCCESS, ec_parse_pri_key(nullptr, der.data(), static_cast<uint32_t>(der.size()), &key));
  qv::testing::Pkey pub = qv::testing::PkeyFromEccRecord(key->key.ecc);
  const Bytes hash(32, 0x7E);
  const Bytes d_bytes = PstmBytes(key->key.ecc.k);
  BIGNUM *d = BN_bin2bn(d_bytes.data(), static_cast<int>(d_bytes.size()), nullptr);
  BIGNUM *e = BN_bin2bn(hash.data(), 32, nullptr);
  const Bytes ordinary = qv::testing::FromHex("5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A");
  for (bool short_r : {true, false}) {
    SCOPED_TRACE(short_r ? "short r" : "short s");
    const Bytes k = NonceWithShortValue(d, e, short_r);
    ASSERT_FALSE(k.empty());
    for (int include_size : {0, 1}) {
      ScriptedNonces script{{k, ordinary}};
      Bytes out(512);
      int written = 0;
      ASSERT_EQ(PS_SUCCESS, qv::EcdsaSignDer(&key->key.ecc, hash.data(), 32, out.data(), 512, &written,
                                             include_size != 0, ScriptedNonces::Draw, &script));
      EXPECT_EQ(2, script.used) << "the short nonce was not used";
      out.resize(static_cast<size_t>(written));
      if (include_size) out.erase(out.begin(), out.begin() + 2);
      EXPECT_GE(out.size(), 70u);
      EXPECT_LE(out.size(), 72u);
      ExpectSignRuleDer(out, 32);
      EXPECT_TRUE(qv::testing::OpensslVerify(pub.get(), nullptr, hash, out));
    }
  }
  BN_free(d);
  BN_free(e);
  psFreePubKey(key);
}

}  // namespace
