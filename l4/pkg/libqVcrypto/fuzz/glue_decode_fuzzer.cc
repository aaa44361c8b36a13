// The glue's decoders take ciphertexts, signatures and their blocks from
// outside: OAEP decoding, PKCS#1 v1.5 unpadding of either block type, PSS
// and PKCS#1 v1.5 verification, and the DSA signature's 40-byte form must
// answer any input with a result code and never touch memory outside the
// buffers they are given.
//
// Input: a selector byte, then the body. Selector bit 0 picks the key: the
// real 2048-bit key openssl made at build time, or the identity key (e = d
// = 1 over the same N), whose RSA operations leave the body as it is, so
// that the decoders see the fuzzer's bytes directly. The rest of the byte
// is operation + 6 * (digest + 6 * salt); see make_glue_decode_seeds.sh.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "matrixs.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadPart(const char *name) {
  const std::string path = std::string(QV_GLUE_FUZZER_KEY_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || bytes.empty()) {
    std::fprintf(stderr, "glue_decode_fuzzer: cannot read %s\n", path.c_str());
    std::abort();
  }
  return bytes;
}

void Load(pstm_int *to, const Bytes &from) {
  if (pstm_init_for_read_unsigned_bin(nullptr, to, static_cast<uint32_t>(from.size())) != 0 ||
      pstm_read_unsigned_bin(to, from.data(), static_cast<int>(from.size())) != 0)
    std::abort();
}

// The two RSA keys and the DSA key, read once; only the md kind changes
// between runs.
struct Keys {
  matrixs_rsa_key real{}, identity{};
  matrixs_dsa_key dsa{};
  Keys() {
    const Bytes n = ReadPart("n"), one = {1};
    for (matrixs_rsa_key *k : {&real, &identity}) {
      Load(&k->key.N, n);
      k->key.size = static_cast<uint32_t>(n.size());
    }
    Load(&real.key.e, ReadPart("e"));
    Load(&real.key.d, ReadPart("d"));
    Load(&real.key.p, ReadPart("p"));
    Load(&real.key.q, ReadPart("q"));
    Load(&real.key.dP, ReadPart("dp"));
    Load(&real.key.dQ, ReadPart("dq"));
    Load(&real.key.qP, ReadPart("qinv"));
    Load(&identity.key.e, one);
    Load(&identity.key.d, one);
    Load(&dsa.params.p, ReadPart("dsa_p"));
    Load(&dsa.params.q, ReadPart("dsa_q"));
    Load(&dsa.params.g, ReadPart("dsa_g"));
    Load(&dsa.key.y, ReadPart("dsa_y"));
    dsa.key.type = PS_PUBKEY;
  }
};

Keys &TheKeys() {
  static Keys keys;
  return keys;
}

constexpr uint32_t kSignatureKinds[] = {16, 20, 28, 32, 48, 64};  // PKCS#1 v1.5
constexpr uint32_t kMgfKinds[] = {20, 28, 32, 48, 64};            // OAEP, PSS

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  // Exactly the input's bytes, so that a read past them is seen.
  const Bytes body(data + 1, data + size);
  const uint32_t len = static_cast<uint32_t>(body.size());
  Keys &keys = TheKeys();
  matrixs_rsa_key *key = selector & 1 ? &keys.identity : &keys.real;
  const uint32_t rest = selector >> 1, operation = rest % 6, digest = rest / 6 % 6,
                 salt_choice = rest / 36 % 3;
  const uint32_t k = key->key.size;
  // A verifier reads k bytes of signature whatever the input's length.
  Bytes sig(body);
  sig.resize(k);
  Bytes out(k);
  uint32_t outlen = k;
  static const Bytes kDigest(64, 'Z'), kSalt(64, 0x5A);
  switch (operation) {
    case 0:
      key->md.kind = kMgfKinds[digest % 5];
      matrixs_rsa_rsaes_oaep_decrypt(key, 0, body.data(), len, nullptr, 0, out.data(), &outlen);
      break;
    case 1:
      matrixs_rsa_rsaes_pkcs1_v15_decrypt(key, 2, body.data(), len, out.data(), &outlen);
      break;
    case 2:
      matrixs_rsa_rsaes_pkcs1_v15_decrypt(key, 1, body.data(), len, out.data(), &outlen);
      break;
    case 3:
      key->md.kind = kSignatureKinds[digest];
      matrixs_rsa_rsassa_pkcs1_v15_verify(key, 1, kDigest.data(), key->md.kind, sig.data());
      break;
    case 4: {
      key->md.kind = kMgfKinds[digest % 5];
      const uint32_t saltlen = salt_choice == 0 ? 0 : salt_choice == 1 ? key->md.kind : 64;
      matrixs_rsa_rsassa_pss_verify(key, 1, kDigest.data(), key->md.kind,
                                    saltlen != 0 ? kSalt.data() : nullptr, saltlen, sig.data());
      break;
    }
    default: {
      // The digest length byte, the digest, then the signature of any length.
      if (len < 1) break;
      const uint32_t hashlen = body[0] % 65 < len - 1 ? body[0] % 65 : len - 1;
      const Bytes hash(body.begin() + 1, body.begin() + 1 + hashlen);
      const Bytes dsa_sig(body.begin() + 1 + hashlen, body.end());
      matrixs_dsa_verify(&keys.dsa, hash.data(), hashlen, dsa_sig.data(),
                         static_cast<uint32_t>(dsa_sig.size()));
      break;
    }
  }
  return 0;
}
