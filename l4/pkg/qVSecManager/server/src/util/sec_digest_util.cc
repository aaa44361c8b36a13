/*
 * Runs a digest as one open, start, update and finish sequence on a crypto operation, and draws
 * random bytes without opening one. In qv_digest the arguments are checked first; from then on a
 * stack object owns the handle, so each later return also closes the operation. Failures are
 * logged at the step where they occur, and the return code tells the caller which stage was
 * reached.
 */
#include "sec_digest_util.h"

#include "qv_pf_cp.h"
#include "sec_log.h"

namespace {

constexpr const char *kModule = "sec_digest_util";
constexpr uint32_t kPiece = 1024;

// Closes the operation on every path.
struct Operation {
  qv_pf_cp_handle *h = nullptr;
  ~Operation() { qv_pf_cp_close(h); }
};

}  // namespace

int qv_digest(int selector, const uint8_t *data, uint32_t len, uint8_t *digest,
              uint32_t *digest_len) {
  if (data == nullptr || digest == nullptr || digest_len == nullptr) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  if (selector < SEC_DIGEST_MD5 || selector > SEC_DIGEST_SHA512) {
    SEC_LOG_ERR(kModule, "DIGEST algorithm is not supported, the current algorithm is %d.", selector);
    return -3;
  }
  Operation op;
  // The selector becomes an offset from the library's MD5 type: SEC_DIGEST_SHA256 (4) gives
  // QV_PF_CP_MD_MD5 + 3. This needs both lists to keep the same order.
  int rc = qv_pf_cp_open(&op.h, QV_PF_CP_CLASS_MD, QV_PF_CP_MD_MD5 + uint32_t(selector - SEC_DIGEST_MD5));
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Connection crypto service failed, err: %d.", rc);
    return -4;
  }
  rc = qv_pf_cp_md_start(op.h);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "Start hash calculation failed, err: %d.", rc);
    return -4;
  }
  // Input goes in pieces of at most 1024 bytes, so 2500 bytes make updates of 1024, 1024 and 452.
  // With len 0 there is no update, and finish directly follows start.
  for (uint32_t done = 0; done < len;) {
    const uint32_t piece = len - done < kPiece ? len - done : kPiece;
    rc = qv_pf_cp_md_update(op.h, data + done, piece);
    if (rc < 0) {
      SEC_LOG_ERR(kModule, "hash calculation failed, err: %d.", rc);
      return -5;
    }
    done += piece;
  }
  rc = qv_pf_cp_md_finish(op.h, digest, digest_len);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "The end of the hash calculation failed, err: %d.", rc);
    return -5;
  }
  return 0;
}

int sec_random_bytes(uint8_t *buf, uint32_t len) {
  if (buf == nullptr || len == 0) {
    SEC_LOG_ERR(kModule, "check parameters failed! error");
    return -1;
  }
  int rc = qv_pf_cp_rd_random(nullptr, buf, len);
  if (rc < 0) {
    SEC_LOG_ERR(kModule, "generate random failed, err: %d.", rc);
    return rc;
  }
  return 0;
}
