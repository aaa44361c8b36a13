// The main job's demo TA: it keeps one secure file, "secure_file", in its
// file partition through libqVfs (whose constructor keys the file cipher
// before the TA runs), so the bytes lie enciphered in the normal world's
// folder.
//   command 1: write parameter 0's bytes as the whole file; parameter 1's
//              value a gets the count written.
//   command 2: read the file back into parameter 0, its size set to the
//              file's; a buffer too small gets TEE_ERROR_SHORT_BUFFER. The
//              TA sets the size needed, but the loader copies no parameter
//              back on a failure: the caller sees 0xFFFF0010 from the TA
//              with its own size kept.
#include <string.h>

#include "qv_pf_ts_wrap_c.h"
#include "tee_ta_api.h"

namespace {

constexpr char kPath[] = "/secure_file";
constexpr char kNewPath[] = "/secure_file.new";
constexpr int kReadWriteCreateTruncate = 0x242;  // O_RDWR | O_CREAT | O_TRUNC
constexpr int kReadOnly = 0;

// The file is replaced whole, never rewritten in place: the new bytes go
// to a new file, which a rename then puts in the file's place in one step.
// Whenever the storage server or the TEE dies, the file holds the bytes
// last acknowledged or the ones being written, never a part or nothing.
TEE_Result write_file(TEE_Param p[4]) {
  char const *bytes = static_cast<char const *>(p[0].memref.buffer);
  int const size = int(p[0].memref.size);
  if (!bytes && size != 0) return TEE_ERROR_BAD_PARAMETERS;
  int fd = qv_pf_ts_cp_open(kNewPath, kReadWriteCreateTruncate);
  if (fd < 0) return TEE_ERROR_GENERIC;
  int written = size == 0 ? 0 : qv_pf_ts_cp_write(fd, bytes, size);
  int closed = qv_pf_ts_cp_close(fd);
  if (written != size || closed != 0 || qv_pf_ts_cp_rename(kNewPath, kPath) != 0) {
    qv_pf_ts_cp_unlink(kNewPath);
    return TEE_ERROR_GENERIC;
  }
  p[1].value.a = uint32_t(written);
  p[1].value.b = 0;
  return TEE_SUCCESS;
}

TEE_Result read_file(TEE_Param p[4]) {
  int fd = qv_pf_ts_cp_open(kPath, kReadOnly);
  if (fd < 0) return TEE_ERROR_ITEM_NOT_FOUND;
  int size = qv_pf_ts_cp_size(fd);
  TEE_Result r = TEE_SUCCESS;
  if (size < 0) {
    r = TEE_ERROR_GENERIC;
  } else if (uint32_t(size) > p[0].memref.size || (!p[0].memref.buffer && size != 0)) {
    p[0].memref.size = uint32_t(size);
    r = TEE_ERROR_SHORT_BUFFER;
  } else if (size > 0 && qv_pf_ts_cp_read(fd, p[0].memref.buffer, size) != size) {
    r = TEE_ERROR_GENERIC;
  } else {
    p[0].memref.size = uint32_t(size);
  }
  qv_pf_ts_cp_close(fd);
  return r;
}

}  // namespace

extern "C" {

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }
void TA_DestroyEntryPoint(void) {}

TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param *, void **ctx) {
  *ctx = nullptr;
  return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void *) {}

TEE_Result TA_InvokeCommandEntryPoint(void *, uint32_t cmd, uint32_t, TEE_Param p[4]) {
  if (cmd == 1) return write_file(p);
  if (cmd == 2) return read_file(p);
  return TEE_ERROR_BAD_PARAMETERS;
}

}  // extern "C"
