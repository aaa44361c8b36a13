/*
 * Wraps the RPMB library so that callers need not open or close the device. The four block
 * functions hand their library call to block_call, while the status and size queries each hold an
 * Rpmb_session of their own. The session opens the device when constructed and closes it when
 * destroyed, so a library call has to sit inside its scope.
 */
#include "sec_rpmb_util.h"

#include "qv_rpmb.h"
#include "sec_log.h"

namespace {

constexpr char kModule[] = "sec_rpmb_util";

// Closes the device on every path of a utility.
struct Rpmb_session {
  int rc;
  Rpmb_session() : rc(rpmb_open()) {}
  ~Rpmb_session() {
    if (rc == 0) rpmb_close();
  }
};

// Buf is void * for reads and const void * for writes, which lets one body serve both. The
// library's error codes reach the caller unchanged.
template <typename Call, typename Buf>
int block_call(Call call, const char *what, uint32_t first_block, Buf buf, uint32_t len) {
  if (!buf || len == 0) {
    SEC_LOG_ERR(kModule, "param error");
    return -1;
  }
  Rpmb_session session;
  if (session.rc != 0) {
    SEC_LOG_ERR(kModule, "fail to open RPMB device, err:%d", session.rc);
    return session.rc;
  }
  int rc = call(first_block, buf, len);
  if (rc != 0) SEC_LOG_ERR(kModule, "fail to %s block: 0x%x\n , err:%d", what, first_block, rc);
  return rc;
}

}  // namespace

int get_rpmb_status() {
  Rpmb_session session;
  if (session.rc != 0) {
    SEC_LOG_ERR(kModule, "fail to open RPMB device");
    return kRpmbStatusUnknown;
  }
  int status = rpmb_get_key_status();
  // A status of 0, 1 or 2 passes through; 3 or -1, for example, becomes 9999.
  return status >= 0 && status <= 2 ? status : kRpmbStatusUnknown;
}

int read_rpmb_blocks(uint32_t first_block, void *buf, uint32_t len) {
  return block_call(rpmb_read_blocks, "read", first_block, buf, len);
}

int write_rpmb_blocks(uint32_t first_block, const void *buf, uint32_t len) {
  return block_call(rpmb_write_blocks, "write", first_block, buf, len);
}

int read_cp_rpmb_blocks(uint32_t first_block, void *buf, uint32_t len) {
  return block_call(rpmb_cp_read_blocks, "read", first_block, buf, len);
}

int write_cp_rpmb_blocks(uint32_t first_block, const void *buf, uint32_t len) {
  return block_call(rpmb_cp_write_blocks, "write", first_block, buf, len);
}

int get_rpmb_bytes_of_block() {
  Rpmb_session session;
  // The busy code is a positive int, so a caller must compare with it before using the result as a
  // size.
  if (session.rc == kRpmbDeviceBusy) return kRpmbDeviceBusy;
  if (session.rc != 0) {
    SEC_LOG_ERR(kModule, "fail to open RPMB device");
    return -1;
  }
  int bytes = rpmb_get_block_space_limit();
  return bytes < 0 ? 0 : bytes;
}

int get_rpmb_block_count() {
  Rpmb_session session;
  if (session.rc != 0) {
    SEC_LOG_ERR(kModule, "fail to open RPMB device");
    return -1;
  }
  int count = rpmb_get_block_count();
  // A negative count becomes 0, so -1 from this function means that the open failed, busy
  // included.
  return count < 0 ? 0 : count;
}
