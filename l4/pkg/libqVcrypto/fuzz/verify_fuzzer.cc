// Signatures, ciphertexts and public values come from outside: the verify
// and decrypt functions must answer any of them with a result code and
// never touch memory outside the buffers they are given.
#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qv_pf_cp.h"

namespace {

struct RsaKey {
  std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
};

std::vector<uint8_t> ReadPart(const std::string &dir, const char *name) {
  std::ifstream in(dir + "/" + name, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || bytes.empty()) {
    std::fprintf(stderr, "verify_fuzzer: cannot read %s/%s\n", dir.c_str(), name);
    std::abort();
  }
  return bytes;
}

// One 2048-bit key for the whole run, written by openssl at build time as
// big-endian parts, so that the seeds can hold openssl's ciphertexts and
// signatures for it.
const RsaKey &Key() {
  static const RsaKey k = [] {
    const std::string dir = QV_VERIFY_FUZZER_KEY_DIR;
    RsaKey r;
    r.n = ReadPart(dir, "n");
    r.e = ReadPart(dir, "e");
    r.d = ReadPart(dir, "d");
    r.p = ReadPart(dir, "p");
    r.q = ReadPart(dir, "q");
    r.dp = ReadPart(dir, "dp");
    r.dq = ReadPart(dir, "dq");
    r.qinv = ReadPart(dir, "qinv");
    return r;
  }();
  return k;
}

// Coordinate bytes of the nine ECDSA curves, in identifier order.
constexpr uint32_t kCoordinateBytes[] = {24, 28, 32, 48, 66, 28, 32, 48, 64};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t selector = data[0];
  const uint8_t *in = data + 1;
  const uint32_t len = static_cast<uint32_t>(size - 1);
  const RsaKey &k = Key();
  std::vector<uint8_t> body(in, in + len);  // exactly the input's bytes
  std::vector<uint8_t> out(256);
  uint32_t outlen = static_cast<uint32_t>(out.size());
  qv_pf_cp_handle *h = nullptr;
  switch (selector % 4) {
    case 0:  // RSA decryption of any block, with every padding
      qv_pf_cp_open(&h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSA_NOPAD + selector / 4 % 7);
      qv_pf_cp_ac_rsadec_crt(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), k.p.data(),
                             k.p.size(), k.q.data(), k.q.size(), k.dp.data(), k.dp.size(),
                             k.dq.data(), k.dq.size(), k.qinv.data(), k.qinv.size(), nullptr, 0,
                             body.data(), len, out.data(), &outlen);
      break;
    case 1: {  // RSA verification of any signature over a 64-byte digest
      const std::vector<uint8_t> hash(64, 0x5A);
      qv_pf_cp_open(&h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_RSASSA_PKCS1_V15_MD5 + selector / 4 % 11);
      qv_pf_cp_ac_rsavfy(h, k.n.data(), k.n.size(), k.e.data(), k.e.size(), hash.data(), 64,
                         body.data(), len);
      break;
    }
    case 2: {  // ECDSA: the point's coordinates at the curve's size, then the DER signature
      const uint32_t curve = selector / 4 % 9;
      const uint32_t coord = len / 2 < kCoordinateBytes[curve] ? len / 2 : kCoordinateBytes[curve];
      const std::vector<uint8_t> hash(32, 0xA5);
      qv_pf_cp_open(&h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_ECDSA_P192 + curve);
      qv_pf_cp_ac_eccvfy(h, body.data(), coord, body.data() + coord, coord, hash.data(), 32,
                         body.data() + 2 * coord, len - 2 * coord);
      break;
    }
    default: {  // Diffie-Hellman with any peer value
      qv_pf_cp_open(&h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_DH);
      qv_pf_cp_ac_dh(h, k.d.data(), 20, k.n.data(), k.n.size(), body.data(), len, out.data(),
                     &outlen);
      break;
    }
  }
  qv_pf_cp_close(h);
  return 0;
}
