/*
 * Encrypts and decrypts whole buffers with AES-CBC and PKCS#7 padding through the qv_pf_cp crypto
 * service. Both entry points check their arguments, open and start an operation, and let RunBlocks
 * feed it 16 bytes at a time. Encryption first builds a padded copy of the input, while decryption
 * runs on the input directly and checks the padding afterwards. On success the caller receives a
 * malloc'd buffer to free; on failure the outputs stay null and 0.
 */
#include "sec_aes_util.h"

#include <stdlib.h>
#include <string.h>

#include "qv_pf_cp.h"
#include "sec_log.h"

namespace {

constexpr const char *kModule = "sec_aes_util";
constexpr uint32_t kBlock = 16;

struct Operation {
  qv_pf_cp_handle *h = nullptr;
  // Runs on every return after the declaration, a failed open included, so h starts as nullptr.
  ~Operation() { qv_pf_cp_close(h); }
};

// A heap buffer wiped and freed on every path unless released.
struct Buffer {
  uint8_t *p = nullptr;
  uint32_t len = 0;
  // malloc can fail, so users test p before touching the buffer.
  explicit Buffer(uint32_t n) : p(static_cast<uint8_t *>(malloc(n))), len(n) {}
  ~Buffer() {
    if (p != nullptr) {
      memset(p, 0, len);
      free(p);
    }
  }
  // Ownership moves to the caller: with p null the destructor leaves the memory alone.
  uint8_t *release() {
    uint8_t *r = p;
    p = nullptr;
    return r;
  }
};

// Clears whichever outputs exist before judging the arguments, so every later error return leaves
// them null and 0.
bool BadArgs(const uint8_t *key, const uint8_t *iv, const uint8_t *in, uint8_t **out, uint32_t *out_len) {
  if (out != nullptr) *out = nullptr;
  if (out_len != nullptr) *out_len = 0;
  return key == nullptr || iv == nullptr || in == nullptr || out == nullptr || out_len == nullptr;
}

// Runs all blocks of buf through the started operation: every block but the
// last by update, the last by finish.
int RunBlocks(qv_pf_cp_handle *h, const uint8_t *in, uint8_t *out, uint32_t len, bool *in_finish) {
  // Needs len to be a nonzero multiple of 16. The strict comparison holds back the last block: 48
  // bytes give updates at 0 and 16 and a finish at 32, while 16 bytes go straight to finish.
  for (uint32_t off = 0; off + kBlock < len; off += kBlock) {
    uint32_t n = kBlock;
    int rc = qv_pf_cp_sc_update(h, in + off, kBlock, out + off, &n);
    // Output is placed at the input's offset, so a block that yields other than 16 bytes counts as
    // a failure.
    if (rc < 0 || n != kBlock) return rc < 0 ? rc : -1;
  }
  *in_finish = true;
  uint32_t n = kBlock;
  int rc = qv_pf_cp_sc_finish(h, in + len - kBlock, kBlock, out + len - kBlock, &n);
  return rc < 0 ? rc : (n == kBlock ? 0 : -1);
}

}  // namespace

int aes_encrypt(int selector, int padding, const uint8_t *key, uint32_t key_len, const uint8_t *iv,
                uint32_t iv_len, const uint8_t *in, uint32_t in_len, uint8_t **out,
                uint32_t *out_len) {
  // The length limit keeps the padded size below from wrapping. Empty input is accepted, but its
  // pointer must still be non-null.
  if (BadArgs(key, iv, in, out, out_len) || in_len > UINT32_MAX - kBlock) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  if (selector != SEC_AES_CBC) {
    SEC_LOG_ERR(kModule, "AES algorithm is not supported, the current algorithm is %d.", selector);
    return -3;
  }
  Operation op;
  int rc = qv_pf_cp_open(&op.h, QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CBC);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Connection crypto service failed, err: %d.", rc);
    return -5;
  }
  rc = qv_pf_cp_sc_start(op.h, key, key_len, iv, iv_len, 1);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Initialize aes key failed, err = %d.", rc);
    return -2;
  }
  // Padding is always added: 20 bytes become 32 with twelve bytes of 12, and 32 become 48 with
  // sixteen bytes of 16.
  const uint32_t padded = in_len + kBlock - in_len % kBlock;
  Buffer result(padded), work(padded);
  if (result.p == nullptr || work.p == nullptr) {
    SEC_LOG_ERR(kModule, "not enough memory.");
    return -99;
  }
  if (padding != SEC_AES_PAD_PKCS7) {
    SEC_LOG_ERR(kModule, "Unsupported padding %d", padding);
    return -4;
  }
  if (in_len != 0) memcpy(work.p, in, in_len);
  memset(work.p + in_len, int(padded - in_len), padded - in_len);
  bool in_finish = false;
  rc = RunBlocks(op.h, work.p, result.p, padded, &in_finish);
  if (rc != 0) {
    if (in_finish) SEC_LOG_ERR(kModule, "The end of the encrypted data failed, err: %d.", rc);
    else SEC_LOG_ERR(kModule, "Encrypted data failed, err: %d.", rc);
    return -6;
  }
  *out_len = padded;
  *out = result.release();
  return 0;
}

int aes_decrypt(int selector, int padding, const uint8_t *key, uint32_t key_len, const uint8_t *iv,
                uint32_t iv_len, const uint8_t *in, uint32_t in_len, uint8_t **out,
                uint32_t *out_len) {
  if (BadArgs(key, iv, in, out, out_len) || in_len == 0 || in_len % kBlock != 0) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  if (selector != SEC_AES_CBC) {
    SEC_LOG_ERR(kModule, "AES algorithm is not supported, the current algorithm is %d.", selector);
    return -3;
  }
  Operation op;
  int rc = qv_pf_cp_open(&op.h, QV_PF_CP_CLASS_SC, QV_PF_CP_SC_AES_CBC);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Connection crypto service failed, err: %d.", rc);
    // Open and start failures pass on the service's own code here, where aes_encrypt returns -5
    // and -2.
    return rc;
  }
  rc = qv_pf_cp_sc_start(op.h, key, key_len, iv, iv_len, 0);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Initialize aes key failed, err: %d.", rc);
    return rc;
  }
  Buffer result(in_len);
  if (result.p == nullptr) {
    SEC_LOG_ERR(kModule, "not enough memory.");
    return -99;
  }
  bool in_finish = false;
  rc = RunBlocks(op.h, in, result.p, in_len, &in_finish);
  if (rc != 0) {
    if (in_finish) SEC_LOG_ERR(kModule, "The end of the decrypted data failed, err: %d.", rc);
    else SEC_LOG_ERR(kModule, "The decrypted data failed, err: %d.", rc);
    return -7;
  }
  // Tested only after decryption, so a cipher failure returns -7 even when the padding mode is
  // unsupported.
  if (padding != SEC_AES_PAD_PKCS7) {
    SEC_LOG_ERR(kModule, "Unsupported padding %d", padding);
    return -4;
  }
  const uint8_t pad = result.p[in_len - 1];
  // A last byte of 0 is no valid padding: taking it as "nothing to remove"
  // would hand back unpadded garbage as plaintext.
  if (pad == 0 || pad > kBlock) {
    SEC_LOG_ERR(kModule, "AES padding exception.");
    return -7;
  }
  // With in_len 32 and a last byte of 12, bytes 20 to 31 must all be 12, and out_len becomes 20. A
  // single block of sixteen 16s gives length 0 with a non-null buffer.
  for (uint32_t i = in_len - pad; i < in_len; ++i) {
    if (result.p[i] != pad) {
      SEC_LOG_ERR(kModule, "AES padding does not match.");
      return -7;
    }
  }
  *out_len = in_len - pad;
  *out = result.release();
  return 0;
}
