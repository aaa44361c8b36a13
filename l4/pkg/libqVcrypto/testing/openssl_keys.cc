// Key conversions between OpenSSL and the library, for tests.
#include "openssl_keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <vector>

namespace qv::testing {
namespace {

// Does not return, so the callers below need no clean-up on their failure paths.
[[noreturn]] void Die(const char *what) {
  fprintf(stderr, "openssl_keys: %s\n", what);
  abort();
}

// Reads one named component as big-endian bytes. bn starts null so that OpenSSL allocates it, and
// it is freed here. The result has no leading zero bytes, and a zero value gives an empty vector.
Bytes BnParam(EVP_PKEY *pkey, const char *name) {
  BIGNUM *bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) Die(name);
  Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// Builds a key from the collected parameters and frees bld, so the caller must not use bld again.
// The builder holds pointers to pushed numbers and strings, not copies, so these must stay alive
// until this returns.
Pkey FromData(const char *type, OSSL_PARAM_BLD *bld, int selection) {
  OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY *pkey = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pkey, selection, params) != 1)
    Die("EVP_PKEY_fromdata");
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return Pkey(pkey);
}

// Adds v to bld under name. The BIGNUM goes into keep because bld only points to it: the caller
// frees it after FromData, not before.
void PushBn(OSSL_PARAM_BLD *bld, const char *name, const pstm_int &v, std::vector<BIGNUM *> *keep) {
  Bytes b = PstmBytes(v);
  BIGNUM *bn = BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
  keep->push_back(bn);
  OSSL_PARAM_BLD_push_BN(bld, name, bn);
}

}  // namespace

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Die(path.c_str());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Clears a first and then sizes it for b, so a must be zero-filled or already set; an
// uninitialised integer would make the clear work on garbage.
void SetPstm(pstm_int *a, const Bytes &b) {
  pstm_clear(a);
  pstm_init_for_read_unsigned_bin(nullptr, a, static_cast<uint32_t>(b.size()));
  pstm_read_unsigned_bin(a, b.data(), static_cast<int>(b.size()));
}

Bytes PstmBytes(const pstm_int &a) {
  Bytes out(static_cast<size_t>(pstm_unsigned_bin_size(&a)));
  if (!out.empty()) pstm_to_unsigned_bin(nullptr, &a, out.data());
  return out;
}

Pkey LoadPemKey(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (f == nullptr) Die(path.c_str());
  EVP_PKEY *pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  // Closed before the result is checked, so both outcomes release the file.
  fclose(f);
  if (pkey == nullptr) Die("PEM_read_PrivateKey");
  return Pkey(pkey);
}

void RsaRecordFromPkey(EVP_PKEY *pkey, psRsaKey_t *key) {
  *key = psRsaKey_t{};
  // Pairs each OpenSSL parameter with its record field. All eight must be present: a public-only
  // key ends in Die inside BnParam.
  const struct {
    const char *name;
    pstm_int *to;
  } parts[] = {{OSSL_PKEY_PARAM_RSA_N, &key->N},          {OSSL_PKEY_PARAM_RSA_E, &key->e},
               {OSSL_PKEY_PARAM_RSA_D, &key->d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &key->p},
               {OSSL_PKEY_PARAM_RSA_FACTOR2, &key->q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &key->dP},
               {OSSL_PKEY_PARAM_RSA_EXPONENT2, &key->dQ}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &key->qP}};
  for (const auto &part : parts) SetPstm(part.to, BnParam(pkey, part.name));
  // The modulus length in bytes, such as 256 for a 2048-bit key.
  key->size = static_cast<uint32_t>(EVP_PKEY_get_size(pkey));
}

Pkey PkeyFromRsaRecord(const psRsaKey_t &key, bool with_private) {
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  std::vector<BIGNUM *> keep;
  PushBn(bld, OSSL_PKEY_PARAM_RSA_N, key.N, &keep);
  PushBn(bld, OSSL_PKEY_PARAM_RSA_E, key.e, &keep);
  if (with_private) {
    PushBn(bld, OSSL_PKEY_PARAM_RSA_D, key.d, &keep);
    PushBn(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, key.p, &keep);
    PushBn(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, key.q, &keep);
    PushBn(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, key.dP, &keep);
    PushBn(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, key.dQ, &keep);
    PushBn(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.qP, &keep);
  }
  // The selection has to match what was pushed above: a key pair with the private parts, a public
  // key with n and e alone.
  Pkey out = FromData("RSA", bld, with_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
  for (BIGNUM *bn : keep) BN_free(bn);
  return out;
}

// Writes the point in uncompressed form, 0x04, x, y, with both coordinates exactly n bytes long.
// For a 32-byte curve that makes 1 + 32 + 32 = 65 bytes.
Pkey PkeyFromEccRecord(const psEccKey_t &key) {
  const size_t n = static_cast<size_t>(key.curve->size);
  Bytes point{0x04};
  for (const pstm_int *c : {&key.pubkey.x, &key.pubkey.y}) {
    Bytes b = PstmBytes(*c);
    // PstmBytes drops leading zeros, so a 31-byte x on a 32-byte curve gets one zero in front. A
    // coordinate must not exceed n bytes, or the unsigned count would wrap.
    point.insert(point.end(), n - b.size(), 0);
    point.insert(point.end(), b.begin(), b.end());
  }
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  // OpenSSL names the two X9.62 prime curves differently.
  std::string group = key.curve->stdName;
  if (group == "secp192r1") group = "prime192v1";
  if (group == "secp256r1") group = "prime256v1";
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, group.c_str(), 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return FromData("EC", bld, EVP_PKEY_PUBLIC_KEY);
}

// data is the finished digest, since EVP_PKEY_verify does not hash. A null md leaves the signature
// digest unset.
bool OpensslVerify(EVP_PKEY *pkey, const EVP_MD *md, const Bytes &data, const Bytes &sig) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
  bool ok = false;
  if (ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1) {
    if (md != nullptr) EVP_PKEY_CTX_set_signature_md(ctx, md);
    if (EVP_PKEY_base_id(pkey) == EVP_PKEY_RSA) EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    // OpenSSL returns 0 for a mismatch and may return a negative value for an error, so only 1
    // counts as verified.
    ok = EVP_PKEY_verify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

}  // namespace qv::testing
