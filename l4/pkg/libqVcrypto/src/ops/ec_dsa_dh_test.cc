// ECDSA, ECDH, DSA, Diffie-Hellman and their key generation through the
// operation handle, against the NIST and RFC vectors and OpenSSL.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <fstream>

#include "ops/handle_fixture_test.h"

namespace {

using namespace qv::testing;

// Position is the curve index that these tests add to the algorithm ids, so this table and
// kCoordinate must keep the same order.
const char *const kOpensslCurve[] = {"prime192v1",      "secp224r1",       "prime256v1",
                                     "secp384r1",       "secp521r1",       "brainpoolP224r1",
                                     "brainpoolP256r1", "brainpoolP384r1", "brainpoolP512r1"};
// Bytes of a full coordinate; 521 bits round up to 66.
constexpr uint32_t kCoordinate[] = {24, 28, 32, 48, 66, 28, 32, 48, 64};

// CAVP writes P-521 numbers with an odd count of digits.
Bytes Number(const Vector &v, const std::string &name) {
  const std::string &t = v.Text(name);
  return FromHex(t.size() % 2 ? "0" + t : t);
}

// DER integers are signed and minimal. Leading zeros go first, then one zero is put back if the
// top bit is set, which would otherwise mean a negative number: 00 00 8F becomes 02 02 00 8F. v
// must not be empty, and its length has to fit the single length byte.
Bytes DerInteger(Bytes v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v[0] & 0x80) v.insert(v.begin(), 0);
  Bytes out = {0x02, static_cast<uint8_t>(v.size())};
  return Concat(out, v);
}

Bytes DerSignature(const Bytes &r, const Bytes &s) {
  const Bytes body = Concat(DerInteger(r), DerInteger(s));
  Bytes out = {0x30};
  // Lengths above 127 need the long form. Two full P-521 integers take 68 bytes each with their
  // headers, so the sequence starts 30 81 88.
  if (body.size() > 127) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(body.size()));
  return Concat(out, body);
}

// The ECDSA ids follow the curve index, so adding it to the P-192 id selects the curve. Returns
// the raw code: 0 for a valid signature, -2 for a refused one.
int EcVerify(uint32_t curve, const Bytes &qx, const Bytes &qy, const Bytes &hash,
             const Bytes &sig) {
  Handle h(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_ECDSA_P192 + curve);
  return qv_pf_cp_ac_eccvfy(h, qx.data(), qx.size(), qy.data(), qy.size(), hash.data(),
                            hash.size(), sig.data(), sig.size());
}

TEST(EcdsaClass, CavpVerificationVectors) {
  const char *curves[] = {"P-192", "P-224", "P-256", "P-384", "P-521"};
  for (const auto &v : ReadVectorFile("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp", "Msg")) {
    // A section such as "P-256,SHA-256" is split at its comma into curve and hash.
    const std::string curve = v.section.substr(0, v.section.find(','));
    const std::string sha = v.section.substr(v.section.find(',') + 1);
    uint32_t index = 0;
    while (index < 5 && curve != curves[index]) ++index;
    if (index == 5) continue;  // binary and Koblitz curves are not offered
    SCOPED_TRACE(v.Where());
    const Bytes hash = OpensslDigest(sha, v.Hex("Msg"));
    // The first letter of the result is enough, whatever explanation follows it in the file.
    const bool pass = v.Text("Result")[0] == 'P';
    EXPECT_EQ(EcVerify(index, Number(v, "Qx"), Number(v, "Qy"), hash,
                       DerSignature(Number(v, "R"), Number(v, "S"))),
              pass ? 0 : -2);
  }
}

struct EcKey {
  Bytes qx, qy, d;
};

// Returns the three parts in the lengths the call reports, so they may be shorter than a full
// coordinate. The buffers start at 66 bytes, the largest coordinate among the nine curves.
EcKey GenerateEc(uint32_t curve) {
  Handle h(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_EC_P192 + curve);
  EcKey k{Bytes(66), Bytes(66), Bytes(66)};
  uint32_t xl = 66, yl = 66, dl = 66;
  EXPECT_EQ(qv_pf_cp_gk_ecckey(h, k.qx.data(), &xl, k.qy.data(), &yl, k.d.data(), &dl), 0);
  k.qx.resize(xl), k.qy.resize(yl), k.d.resize(dl);
  return k;
}

// OpenSSL checks our signature on the named curve: this also proves the
// curve parameters.
bool OpensslVerifies(uint32_t curve, const EcKey &k, const Bytes &hash, const Bytes &sig) {
  const uint32_t size = kCoordinate[curve];
  // An uncompressed point is 04, X, Y with both coordinates at full width, so shorter values are
  // right-aligned over zeros. With a size of 32, a 31-byte qx starts at offset 2 and leaves byte 1
  // zero.
  Bytes point = {0x04};
  point.resize(1 + 2 * size);
  std::copy(k.qx.begin(), k.qx.end(), point.begin() + 1 + size - k.qx.size());
  std::copy(k.qy.begin(), k.qy.end(), point.end() - k.qy.size());
  // The length 0 makes OpenSSL measure the curve name itself. The constructor takes a non-const
  // pointer, hence the cast.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                       const_cast<char *>(kOpensslCurve[curve]), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY *pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  // No key comes back if OpenSSL does not accept the point for the named curve, which counts as a
  // failed verification.
  if (pkey == nullptr) return false;
  EVP_PKEY_CTX *vctx = EVP_PKEY_CTX_new(pkey, nullptr);
  EVP_PKEY_verify_init(vctx);
  // OpenSSL returns 0 for a mismatch and a negative value for an error, so only 1 is success.
  const bool ok = EVP_PKEY_verify(vctx, sig.data(), sig.size(), hash.data(), hash.size()) == 1;
  EVP_PKEY_CTX_free(vctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(EcdsaClass, EveryCurveSignsVerifiesAndAgreesWithOpenssl) {
  // These 32 bytes are longer than the order of the 192-bit and 224-bit curves, so the loop also
  // covers the truncation of the hash that ECDSA prescribes.
  const Bytes hash = OpensslDigest("SHA256", Bytes(10, 'a'));
  for (uint32_t curve = 0; curve < 9; ++curve) {
    SCOPED_TRACE(kOpensslCurve[curve]);
    const EcKey k = GenerateEc(curve);
    Handle h(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_ECDSA_P192 + curve);
    // The longest signature here is P-521's: 136 bytes of integers and a 3-byte header, 139 in
    // all.
    Bytes sig(160);
    uint32_t len = sig.size();
    ASSERT_EQ(qv_pf_cp_ac_eccsig(h, k.d.data(), k.d.size(), nullptr, 0, nullptr, 0, hash.data(),
                                 hash.size(), sig.data(), &len),
              0);
    sig.resize(len);
    // On P-256, two 32-byte integers with their headers and the sequence header make 70 bytes.
    // Each integer with its top bit set needs one more, which gives at most 72.
    if (curve == 2) {
      EXPECT_GE(len, 70u);
      EXPECT_LE(len, 72u);
    }
    EXPECT_EQ(EcVerify(curve, k.qx, k.qy, hash, sig), 0);
    EXPECT_TRUE(OpensslVerifies(curve, k, hash, sig));
    // Byte 5 lies within the part of the hash that is used on every curve, so the change cannot be
    // lost to truncation.
    Bytes flipped = hash;
    flipped[5] ^= 0x10;
    EXPECT_EQ(EcVerify(curve, k.qx, k.qy, flipped, sig), -2);
    // A byte after the end of the DER sequence must make the signature invalid, even though r and
    // s are unchanged.
    Bytes trailing = Concat(sig, Bytes(1, 0));
    EXPECT_EQ(EcVerify(curve, k.qx, k.qy, hash, trailing), -2);
    // Too little room for the signature.
    len = 8;
    EXPECT_EQ(qv_pf_cp_ac_eccsig(h, k.d.data(), k.d.size(), nullptr, 0, nullptr, 0, hash.data(),
                                 hash.size(), sig.data(), &len),
              -2);
  }
}

// A caller may leave out a part by passing a null buffer. The other two are still produced, and
// the length given for the missing one keeps its value.
TEST(EcdsaClass, KeyGenerationSkipsNullParts) {
  Handle h(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_EC_P192 + 2);
  Bytes x(32), d(32);
  uint32_t xl = 32, dl = 32, yl = 32;
  ASSERT_EQ(qv_pf_cp_gk_ecckey(h, x.data(), &xl, nullptr, &yl, d.data(), &dl), 0);
  EXPECT_LE(xl, 32u);
  EXPECT_LE(dl, 32u);
  EXPECT_EQ(yl, 32u);
  // A key generation handle for another algorithm has the right class but must still be refused.
  Handle wrong(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_DSA);
  EXPECT_EQ(qv_pf_cp_gk_ecckey(wrong, x.data(), &xl, nullptr, nullptr, d.data(), &dl), -2);
}

// Runs one side of the agreement and returns the raw code. The output starts as 66 bytes of EE,
// room for the largest coordinate, and is cut to the length the call reports.
int Ecdh(uint32_t curve, const Bytes &d, const Bytes &own_x, const Bytes &own_y,
         const Bytes &peer_x, const Bytes &peer_y, Bytes *out) {
  // The ids are taken from two bases: curves 0 to 3 count from the P-192 id and curves 4 to 8 from
  // the P-521 id, so brainpoolP224r1 at index 5 is the P-521 id plus 1.
  const uint32_t alg =
      curve < 4 ? QV_PF_CP_AC_ECDH_P192 + curve : QV_PF_CP_AC_ECDH_P521 + (curve - 4);
  Handle h(QV_PF_CP_CLASS_AC, alg);
  out->assign(66, 0xEE);
  uint32_t len = out->size();
  const int rc = qv_pf_cp_ac_ecdh(h, d.data(), d.size(), own_x.data(), own_x.size(),
                                  own_y.data(), own_y.size(), peer_x.data(), peer_x.size(),
                                  peer_y.data(), peer_y.size(), out->data(), &len);
  out->resize(len);
  return rc;
}

TEST(EcdhClass, NistAndRfc7027Vectors) {
  for (const auto &v : ReadVectorFile(
           "asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax", "COUNT")) {
    SCOPED_TRACE(v.Where());
    const uint32_t curve = static_cast<uint32_t>(v.section[1] - 'A');  // "EA - SHA1" is P-192
    // The index is unsigned, so a letter before 'A' wraps to a large value and is caught here too.
    ASSERT_LT(curve, 5u);
    Bytes z;
    const int rc = Ecdh(curve, Number(v, "dsIUT"), Number(v, "QsIUTx"), Number(v, "QsIUTy"),
                        Number(v, "QsCAVSx"), Number(v, "QsCAVSy"), &z);
    if (v.Text("Result")[0] == 'P') {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(ToHex(z), ToHex(Number(v, "Z")));
    } else {
      // A failing vector may hold an unusable key or just a wrong Z. Either the call refuses it,
      // or it computes a secret that differs from the file's.
      EXPECT_TRUE(rc != 0 || ToHex(z) != ToHex(Number(v, "Z")));
    }
  }
  for (const auto &v : ReadVectorFile("asymmetric/ECDH/brainpool.txt", "COUNT")) {
    SCOPED_TRACE(v.Where());
    const std::string name = v.Text("curve");
    // The search starts at brainpoolP256r1 and compares against the OpenSSL names; reaching 9
    // means the name is unknown.
    uint32_t curve = 6;
    while (curve < 9 && name != kOpensslCurve[curve]) ++curve;
    ASSERT_LT(curve, 9u);
    Bytes z;
    ASSERT_EQ(Ecdh(curve, v.Hex("dA"), v.Hex("x_qA"), v.Hex("y_qA"), v.Hex("x_qB"),
                   v.Hex("y_qB"), &z),
              0);
    // The shared secret is the x coordinate of the common point alone.
    EXPECT_EQ(ToHex(z), ToHex(v.Hex("x_Z")));
  }
}

// Key parts may come back shortened, but the secret must keep its leading zeros: its size is
// compared with the full coordinate, and both sides have to produce the same bytes.
TEST(EcdhClass, BothSidesAgreeOnEveryCurveAtFullWidth) {
  for (uint32_t curve = 0; curve < 9; ++curve) {
    SCOPED_TRACE(kOpensslCurve[curve]);
    const EcKey a = GenerateEc(curve), b = GenerateEc(curve);
    Bytes ab, ba;
    ASSERT_EQ(Ecdh(curve, a.d, a.qx, a.qy, b.qx, b.qy, &ab), 0);
    ASSERT_EQ(Ecdh(curve, b.d, b.qx, b.qy, a.qx, a.qy, &ba), 0);
    EXPECT_EQ(ToHex(ab), ToHex(ba));
    EXPECT_EQ(ab.size(), kCoordinate[curve]);
    // A point off the curve and a missing argument are refused.
    Bytes bad_y = b.qy;
    // For a given x only y and p - y are on the curve, so changing the low bit of y moves the
    // point off it.
    bad_y.back() ^= 1;
    EXPECT_EQ(Ecdh(curve, a.d, a.qx, a.qy, b.qx, bad_y, &ab), -2);
    EXPECT_EQ(Ecdh(curve, a.d, a.qx, a.qy, b.qx, Bytes(), &ab), -2);
  }
}

// The hash of each "[mod = ...]" section of the DSA file, by line.
std::vector<std::pair<int, std::string>> DsaSections(const std::string &file) {
  std::ifstream in(std::string(QV_VECTORS_DIR) + "/" + file);
  std::vector<std::pair<int, std::string>> out;
  std::string line;
  // Lines are counted from 1 so that they can be compared with the line recorded in each vector.
  for (int n = 1; std::getline(in, line); ++n) {
    const size_t sha = line.find("SHA-");
    if (line.rfind("[mod", 0) == 0 && sha != std::string::npos) {
      // The name is whatever stands between "SHA-" and the closing bracket, so "SHA-256]" gives
      // "SHA256".
      out.emplace_back(n, "SHA" + line.substr(sha + 4, line.find(']') - sha - 4));
    }
  }
  return out;
}

TEST(DsaClass, CavpVerificationAndOwnSignatures) {
  const std::string file = "asymmetric/DSA/FIPS_186-3/SigVer.rsp";
  const auto sections = DsaSections(file);
  for (const auto &v : ReadVectorFile(file, "Msg")) {
    if (v.Text("N") != "160") continue;  // signatures are 2 x 20 bytes
    SCOPED_TRACE(v.Where());
    std::string sha;
    // Sections are in file order, so the last one that starts above the vector is the one it
    // belongs to.
    for (const auto &s : sections) {
      if (s.first < v.line) sha = s.second;
    }
    const Bytes p = v.Hex("P"), q = v.Hex("Q"), g = v.Hex("G"), x = v.Hex("X"), y = v.Hex("Y");
    const Bytes hash = OpensslDigest(sha == "SHA1" ? "SHA1" : sha, v.Hex("Msg"));
    // r and s are padded on the left to 20 bytes each, the fixed layout the verify call reads. A
    // 19-byte R gets one zero in front. Neither may be longer than 20, or the unsigned subtraction
    // would wrap.
    Bytes sig(20 - v.Hex("R").size(), 0);
    sig = Concat(Concat(sig, v.Hex("R")), Concat(Bytes(20 - v.Hex("S").size(), 0), v.Hex("S")));
    Handle h(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_DSA);
    const bool pass = v.Text("Result")[0] == 'P';
    EXPECT_EQ(qv_pf_cp_ac_dsavfy(h, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                                 y.data(), static_cast<uint8_t>(y.size()), hash.data(),
                                 hash.size(), sig.data(), sig.size()),
              pass ? 0 : -2);
    if (!pass) continue;
    Bytes own(40, 0xEE);
    // One byte short of the 40 a signature needs, so the call must refuse; the same call with 40
    // must then succeed.
    uint32_t len = 39;
    EXPECT_EQ(qv_pf_cp_ac_dsasig(h, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                                 x.data(), static_cast<uint8_t>(x.size()), hash.data(),
                                 hash.size(), own.data(), &len),
              -2);
    len = 40;
    ASSERT_EQ(qv_pf_cp_ac_dsasig(h, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                                 x.data(), static_cast<uint8_t>(x.size()), hash.data(),
                                 hash.size(), own.data(), &len),
              0);
    EXPECT_EQ(len, 40u);
    // Our own signature is checked by verifying it, not by comparing it with the vector's R and S.
    EXPECT_EQ(qv_pf_cp_ac_dsavfy(h, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                                 y.data(), static_cast<uint8_t>(y.size()), hash.data(),
                                 hash.size(), own.data(), own.size()),
              0);
  }
}

// A generated pair is proved by signing with x and verifying with y in the same group. After that,
// a p that is no longer prime must be refused before a key is made.
TEST(DsaClass, KeyGenerationTestsThePrimes) {
  const auto v = ReadVectorFile("asymmetric/DSA/FIPS_186-3/SigVer.rsp", "Msg").front();
  const Bytes p = v.Hex("P"), q = v.Hex("Q"), g = v.Hex("G");
  Handle gk(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_DSA);
  // Room for a y below a 1024-bit p and an x below a 160-bit q.
  Bytes y(128), x(20);
  uint32_t yl = 128, xl = 20;
  ASSERT_EQ(qv_pf_cp_gk_dsa(gk, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                            y.data(), &yl, x.data(), &xl),
            0);
  // Both come back in minimal length, so the unused tail has to go before they are passed on.
  y.resize(yl), x.resize(xl);
  const Bytes hash(20, 0x42);
  Handle ac(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_DSA);
  Bytes sig(40);
  uint32_t len = 40;
  ASSERT_EQ(qv_pf_cp_ac_dsasig(ac, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                               x.data(), static_cast<uint8_t>(x.size()), hash.data(), 20,
                               sig.data(), &len),
            0);
  EXPECT_EQ(qv_pf_cp_ac_dsavfy(ac, p.data(), p.size(), q.data(), q.size(), g.data(), g.size(),
                               y.data(), static_cast<uint8_t>(y.size()), hash.data(), 20,
                               sig.data(), 40),
            0);
  Bytes composite = p;
  composite.back() ^= 2;  // still odd, no longer prime
  // The first call replaced the capacities with the written lengths. They are restored so that the
  // refusal can only come from p and not from a short buffer.
  yl = 128, xl = 20;
  EXPECT_EQ(qv_pf_cp_gk_dsa(gk, composite.data(), composite.size(), q.data(), q.size(), g.data(),
                            g.size(), y.data(), &yl, x.data(), &xl),
            -2);
}

int Dh(const Bytes &x, const Bytes &p, const Bytes &peer, Bytes *out) {
  Handle h(QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD);  // any class-5 handle will do
  // The secret is below p, so a buffer of p's size always has room for it.
  out->assign(p.size(), 0);
  uint32_t len = out->size();
  const int rc = qv_pf_cp_ac_dh(h, x.data(), x.size(), p.data(), p.size(), peer.data(),
                                peer.size(), out->data(), &len);
  out->resize(len);
  return rc;
}

// Drops leading zeros but keeps at least one byte, so 00 00 05 becomes 05 and 00 stays 00.
Bytes Minimal(Bytes b) {
  while (b.size() > 1 && b[0] == 0) b.erase(b.begin());
  return b;
}

// RFC5114.txt spreads each group's record over blank-line separated
// paragraphs: every "Name = value" up to the next COUNT belongs to it.
std::vector<Vector> ReadRfc5114() {
  const std::string file = "asymmetric/DH/RFC5114.txt";
  std::ifstream in(std::string(QV_VECTORS_DIR) + "/" + file);
  std::vector<Vector> out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    // Files with CRLF line ends would otherwise leave a carriage return at the end of each value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("COUNT", 0) == 0) {
      out.emplace_back();
      out.back().file = file;
      out.back().line = n;
      continue;
    }
    const size_t eq = line.find(" = ");
    // Anything before the first COUNT has no record to go into and is skipped.
    if (!out.empty() && eq != std::string::npos) {
      out.back().fields[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  // Guards against a missing or misread file, with which the loop in the test below would pass
  // without checking anything.
  EXPECT_EQ(out.size(), 3u);
  return out;
}

TEST(DhClass, Rfc5114VectorsAndGeneratedPairs) {
  for (const auto &v : ReadRfc5114()) {
    SCOPED_TRACE(v.Where());
    const Bytes p = v.Hex("P");
    Bytes z;
    ASSERT_EQ(Dh(v.Hex("XstatIUT"), p, v.Hex("YstatCAVS"), &z), 0);
    // The call writes the secret in minimal length, so the file's Z is trimmed before the
    // comparison.
    EXPECT_EQ(ToHex(z), ToHex(Minimal(v.Hex("Z"))));
    // Every power of 1 is 1, so the secret would not depend on the private value.
    EXPECT_EQ(Dh(v.Hex("XstatIUT"), p, Bytes{1}, &z), -2);

    Handle gk(QV_PF_CP_CLASS_GK, QV_PF_CP_GK_DH);
    const Bytes q = v.Hex("Q"), g = v.Hex("G");
    Bytes ya(p.size()), xa(p.size()), yb(p.size()), xb(p.size());
    // bits starts at 0, which leaves the limit to the size argument, and afterwards receives the
    // length of the private value.
    uint32_t yal = ya.size(), xal = xa.size(), ybl = yb.size(), xbl = xb.size(), bits = 0;
    ASSERT_EQ(qv_pf_cp_gk_dh(gk, q.size(), &bits, p.data(), p.size(), q.data(), q.size(),
                             g.data(), g.size(), ya.data(), &yal, xa.data(), &xal),
              0);
    EXPECT_LE(bits, q.size() * 8);
    // The second pair is made without q and without bits. Its private value is limited by the byte
    // count alone and may exceed q, yet it must still agree with the first pair.
    ASSERT_EQ(qv_pf_cp_gk_dh(gk, q.size(), nullptr, p.data(), p.size(), nullptr, 0, g.data(),
                             g.size(), yb.data(), &ybl, xb.data(), &xbl),
              0);
    ya.resize(yal), xa.resize(xal), yb.resize(ybl), xb.resize(xbl);
    Bytes ab, ba;
    // Each side combines its own private value with the other's public value. Both secrets are in
    // minimal length, so they can be compared directly.
    ASSERT_EQ(Dh(xa, p, yb, &ab), 0);
    ASSERT_EQ(Dh(xb, p, ya, &ba), 0);
    EXPECT_EQ(ToHex(ab), ToHex(ba));
  }
}

}  // namespace
