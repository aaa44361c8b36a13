// Signatures, ciphertexts and public values come from outside: the verify
// and decrypt functions must answer any of them with a result code and
// never touch memory outside the buffers they are given.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "qv_pf_cp.h"

namespace {

struct RsaKey {
  std::vector<uint8_t> n, e, d, p, q, dp, dq, qinv;
};

// One 1024-bit key for the whole run.
const RsaKey &Key() {
  static const RsaKey k = [] {
    RsaKey r;
    for (auto *b : {&r.n, &r.e, &r.d, &r.p, &r.q, &r.dp, &r.dq, &r.qinv}) b->assign(128, 0);
    uint32_t len[8];
    for (uint32_t &l : len) l = 128;
    qv_pf_cp_handle *h = nullptr;
    qv_pf_cp_open(&h, QV_PF_CP_CLASS_GK, QV_PF_CP_GK_RSA);
    qv_pf_cp_gk_rsakey(h, 1024, 65537, r.e.data(), &len[0], r.n.data(), &len[1], r.d.data(),
                       &len[2], r.p.data(), &len[3], r.q.data(), &len[4], r.dp.data(), &len[5],
                       r.dq.data(), &len[6], r.qinv.data(), &len[7]);
    qv_pf_cp_close(h);
    std::vector<uint8_t> *parts[] = {&r.e, &r.n, &r.d, &r.p, &r.q, &r.dp, &r.dq, &r.qinv};
    for (int i = 0; i < 8; ++i) parts[i]->resize(len[i]);
    return r;
  }();
  return k;
}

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
    case 2: {  // ECDSA: the first bytes are the point, the rest the DER signature
      const uint32_t coord = len / 4;
      const std::vector<uint8_t> hash(32, 0xA5);
      qv_pf_cp_open(&h, QV_PF_CP_CLASS_AC, QV_PF_CP_AC_ECDSA_P192 + selector / 4 % 9);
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
